// The window operations of the headless front end: the text window on the console's streams,
// its dialogs and key confirmations answered from the lines typed on the input.
//
//   CLineReader reader(STDIN_FILENO, signals.WakeFd());
//   auto window = std::make_shared<CConsoleWindow>(std::cout, &reader, isatty(0));
//   SetWindowOperations(window);
#pragma once

#include "ui/console/line_reader.h"
#include "ui/text/text_window.h"

class CConsoleWindow : public CTextWindow {
 public:
  using CTextWindow::CTextWindow;
};
