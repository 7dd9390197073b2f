// The window front end as a program of its own. kelvratools links no toolkit: when the
// window is wanted and a display is there, it replaces itself with kelvratools-window
// from its own folder, given the same arguments.
//
//   std::string window = WindowProgram_Path();
//   if (!window.empty() && WindowDisplayAvailable()) reason = WindowProgram_Exec(window, argv);
#pragma once

#include <string>

inline constexpr const char* WINDOW_PROGRAM_NAME = "kelvratools-window";

// True when a display (X11, Wayland) or an explicit Qt platform is set.
bool WindowDisplayAvailable();

// The window program in the folder of this process's executable (never searched on PATH),
// or "" when there is none there (a build or package without the window).
std::string WindowProgram_Path();

// Replaces this process with the program at PATH, given ARGV (null-terminated) unchanged.
// Returns only when that failed: the reason ("PATH: No such file or directory").
std::string WindowProgram_Exec(const std::string& path, char** argv);
