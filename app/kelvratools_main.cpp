// kelvratools: parses the command line and runs the headless front end. The window
// front end is not part of this program yet; without --headless it says so and runs
// headless.
#include "services/logging.h"
#include "ui/console/command_line.h"
#include "ui/console/headless_main.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    CommandLineOptions options = ParseCommandLine(argc, argv);
    if (!options.headless && !options.help && !options.listPorts && options.error.empty())
        std::cerr << "kelvratools: no window front end in this build, running headless\n";
    int status = RunHeadless(options, std::cout, STDIN_FILENO);
    // Every queued log line reaches its file before the process ends.
    TheLogging().Shutdown();
    return status;
}
