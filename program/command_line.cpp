/*
 * Turns the program's arguments into a CommandLineOptions record without printing or exiting.
 * ParseCommandLine first lifts any --config FILE out of the words and splices the file's settings
 * in as "--key=value" words ahead of the user's words. ParseWords then walks all the words once,
 * fills the fields and stops at the first error. After the walk it refuses combinations that
 * cannot go together. TakeValue and Matches let every valued option be written either as
 * "--name=value" or as "--name value". Later words overwrite earlier ones for single-valued
 * fields, and that is how the command line beats the config file.
 */
#include "program/command_line.h"

#include <algorithm>
#include <cstring>

#include "store/store_commands.h"
#include "program/config_file.h"

namespace {

// True for any word that starts with "--", including "--" alone. Such a word is never taken as an
// option's value, and it ends a --run command.
bool IsOption(const std::string& word) { return word.rfind("--", 0) == 0; }

// "--name=value" or "--name value"; returns false when the value is missing.
bool TakeValue(const std::vector<std::string>& words, size_t& i, const std::string& name, std::string& value)
{
  const std::string& word = words[i];
  // The "=" form: the character right after the name must be '=', so "--portx=1" is not read as
  // --port. Here i does not move, and "--port=" fails rather than falling back to the next word.
  if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
    value = word.substr(name.size() + 1);
    return !value.empty();
  }
  // The two-word form: the next word must exist, be non-empty and not start with "--", so "--port
  // --yes" fails. On success i is moved onto the value. For example, {"--db", "a.db"} at i 0
  // leaves i at 1, and the caller's ++i then steps past it.
  if (i + 1 >= words.size() || IsOption(words[i + 1]) || words[i + 1].empty()) return false;
  value = words[++i];
  return true;
}

bool Matches(const std::string& word, const std::string& name)
{
  // Matches the exact name or the name followed by "=". So "--port" and "--port=x" match, but
  // "--ports" does not. A bare "--port" reaches TakeValue, which then looks at the next word.
  return word == name || (word.rfind(name + "=", 0) == 0);
}

// Declared ahead so that TakeConfigFile can check each file setting with the same parser the
// command line uses.
void ParseWords(const std::vector<std::string>& words, CommandLineOptions& options);

// --config FILE: its settings become options before the command line's, which win (a scalar
// given on both is the command line's; any --alert-url replaces the file's). Each line is
// checked as the option it stands for, its error said with the line number.
bool TakeConfigFile(std::vector<std::string>& words, std::string& error)
{
  std::string path;
  bool found = false;
  // Scans every word so that a second --config anywhere is refused. The one found is removed from
  // the words, so ParseWords never sees it.
  for (size_t i = 0; i < words.size(); ++i) {
    if (!Matches(words[i], "--config")) continue;
    const size_t first = i;
    if (found) {
      error = "--config given twice";
      return false;
    }
    if (!TakeValue(words, i, "--config", path)) {
      error = "--config needs a file of \"key = value\" lines";
      return false;
    }
    // Erases from the --config word through its value: one word for "--config=FILE", two words for
    // "--config FILE".
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first),
                words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // Steps back so that the loop's ++i lands on the word that moved into the erased slot. When
    // first is 0, the unsigned subtraction wraps around and ++i wraps it back to 0.
    i = first - 1;
    found = true;
  }
  if (!found) return true;
  std::vector<ConfigFileSetting> settings;
  if (!ConfigFile_Read(path, settings, error)) return false;
  // Computed before the file's words are added, so the file's own alert-url lines cannot count. A
  // "--alert-url=" with no value still counts here, and ParseWords reports it later.
  const bool urlsGiven =
      std::any_of(words.begin(), words.end(), [](const std::string& w) { return Matches(w, "--alert-url"); });
  std::vector<std::string> fromFile;
  for (const ConfigFileSetting& setting : settings) {
    if (setting.key == "alert-url" && urlsGiven) continue;
    const std::string word = "--" + setting.key + "=" + setting.value;
    // A fresh record for each line, so an error comes from that line alone and nothing it sets
    // leaks into the result; only the rebuilt word is kept. For example, the line "site = x"
    // becomes the word "--site=x".
    CommandLineOptions one;
    ParseWords({word}, one);
    if (!one.error.empty()) {
      error = path + ":" + std::to_string(setting.line) + ": " + one.error;
      return false;
    }
    fromFile.push_back(word);
  }
  // Inserted before the command line's words, so the command line's scalars are parsed later and
  // win. The words go after a leading "serve" because ParseWords accepts serve only as word 0.
  words.insert(words.begin() + (!words.empty() && words[0] == "serve" ? 1 : 0), fromFile.begin(), fromFile.end());
  return true;
}

}  // namespace

CommandLineOptions ParseCommandLine(int argc, const char* const* argv)
{
  CommandLineOptions options;
  std::vector<std::string> words;
  // argv[0] is skipped, and a null entry becomes an empty word instead of being read.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  // A --config failure ends parsing at once, and the returned options carry only that error.
  if (!TakeConfigFile(words, options.error)) return options;
  ParseWords(words, options);
  return options;
}

namespace {

void ParseWords(const std::vector<std::string>& words, CommandLineOptions& options)
{
  // Stops at the first error, so only one message is given and the remaining words are left
  // unread. Flags must match exactly, so "--yes=1" is an unknown option.
  for (size_t i = 0; i < words.size() && options.error.empty(); ++i) {
    const std::string& word = words[i];
    // "serve" counts only as the first word; anywhere else it falls through to "unknown option".
    if (word == "serve" && i == 0)
      options.serve = true;
    else if (word == "--headless")
      options.headless = true;
    else if (word == "--list-ports")
      options.listPorts = true;
    else if (word == "--yes")
      options.yes = true;
    else if (word == "--strict")
      options.strict = true;
    else if (word == "--help" || word == "-h")
      options.help = true;
    else if (word == "--version")
      options.version = true;
    else if (word == "--simulate")
      options.simulate = true;
    else if (word.rfind("--simulate=", 0) == 0) {
      // The exact "--simulate" test comes first, so this branch sees only "--simulate=...". It
      // never takes the next word as a file: "--simulate demo.net" leaves demo.net to fail as an
      // unknown option.
      options.simulate = true;
      options.simulateFile = word.substr(std::strlen("--simulate="));
      if (options.simulateFile.empty()) options.error = "--simulate= needs a network file name";
    } else if (Matches(word, "--port")) {
      // Single-valued options such as --port keep the last value given; this is how a config-file
      // value is overridden.
      if (!TakeValue(words, i, "--port", options.port)) options.error = "--port needs a port name";
    } else if (Matches(word, "--log-dir")) {
      if (!TakeValue(words, i, "--log-dir", options.logDir)) options.error = "--log-dir needs a directory";
    } else if (Matches(word, "--host-name")) {
      // --host-name, like --alert-url, appends every value in order instead of overwriting.
      std::string name;
      if (!TakeValue(words, i, "--host-name", name))
        options.error = "--host-name needs a name";
      else
        options.hostNames.push_back(name);
    } else if (Matches(word, "--user")) {
      if (!TakeValue(words, i, "--user", options.user) || options.user.empty())
        options.error = "--user needs a user name";
    } else if (Matches(word, "--listen")) {
      if (!TakeValue(words, i, "--listen", options.listen)) options.error = "--listen needs ADDR:PORT";
    } else if (word == "--no-db")
      options.noDb = true;
    else if (word == "--no-html")
      options.noHtml = true;
    else if (Matches(word, "--db")) {
      if (!TakeValue(words, i, "--db", options.dbPath)) options.error = "--db needs a file name";
    } else if (Matches(word, "--site")) {
      if (!TakeValue(words, i, "--site", options.site))
        options.error = "--site needs a name";
      else if (!Store_ValidSiteName(options.site))
        options.error = "--site: a name of 1 to " + std::to_string(STORE_SITE_NAME_MAX) +
                        " characters without control characters, in UTF-8";
    } else if (Matches(word, "--alert-url")) {
      std::string url;
      if (!TakeValue(words, i, "--alert-url", url) || url.empty())
        options.error = "--alert-url needs an http(s) URL";
      else
        options.alertUrls.push_back(url);
    } else if (Matches(word, "--alert-header")) {
      if (!TakeValue(words, i, "--alert-header", options.alertHeaderFile) || options.alertHeaderFile.empty())
        options.error = "--alert-header needs a file of \"Name: value\" lines";
    } else if (Matches(word, "--alert-ca")) {
      if (!TakeValue(words, i, "--alert-ca", options.alertCaFile) || options.alertCaFile.empty())
        options.error = "--alert-ca needs a file of PEM certificates";
    } else if (Matches(word, "--alert-format")) {
      // The value is stored first, then compared case-sensitively against the three names, so
      // "JSON" is refused.
      if (!TakeValue(words, i, "--alert-format", options.alertFormat) ||
          (options.alertFormat != "json" && options.alertFormat != "text" && options.alertFormat != "chat"))
        options.error = "--alert-format needs json, text or chat";
    } else if (Matches(word, "--alert-link")) {
      if (!TakeValue(words, i, "--alert-link", options.alertLink)) options.error = "--alert-link needs a URL";
    } else if (Matches(word, "--node-ids")) {
      if (!TakeValue(words, i, "--node-ids", options.nodeIds) ||
          (options.nodeIds != "auto" && options.nodeIds != "8" && options.nodeIds != "16"))
        options.error = "--node-ids needs auto, 8 or 16";
    } else if (Matches(word, "--links")) {
      std::string links;
      // "both" sets linksBoth and "one" clears it, so a later "--links one" undoes an earlier
      // "--links both".
      if (!TakeValue(words, i, "--links", links) || (links != "both" && links != "one"))
        options.error = "--links needs both or one";
      else
        options.linksBoth = links == "both";
    } else if (word == "--run") {
      // The command's words run up to the next option; a quoted "node 5" is split too,
      // and quotes in a word keep blanks: 'export-csv "my runs.csv"'.
      std::vector<std::string> command;
      std::string splitError;
      // Takes every following word that does not start with "--", so no command argument can begin
      // with "--". For example, {"--run", "node 5", "--yes"} gives the command {"node", "5"} and
      // leaves --yes to the outer loop. "--run=x" is an unknown option, because only the exact
      // word matches.
      while (splitError.empty() && i + 1 < words.size() && !IsOption(words[i + 1]))
        for (std::string& part : SplitCommandWords(words[++i], &splitError)) command.push_back(std::move(part));
      // A splitting error is reported before an empty command. Each --run adds its own entry to
      // runs.
      if (!splitError.empty())
        options.error = "--run: " + splitError;
      else if (command.empty())
        options.error = "--run needs a command name";
      else
        options.runs.push_back(std::move(command));
    } else
      options.error = "unknown option: " + word;
  }
  // The combination checks run only if no word failed, and the first check that fails sets the
  // message.
  if (options.error.empty() && options.simulate && !options.port.empty())
    options.error = "--port and --simulate cannot be used together";
  // Without serve, --listen makes the window serve the dashboard beside itself.
  if (options.error.empty() && !options.listen.empty() && !options.serve &&
      (options.headless || !options.runs.empty()))
    options.error = "--listen is an option of \"kelvratools serve\"";
  // --user and --host-name are accepted only with serve; in turn, serve refuses --headless and
  // --run.
  if (options.error.empty() && !options.user.empty() && !options.serve)
    options.error = "--user is an option of \"kelvratools serve\"";
  if (options.error.empty() && !options.hostNames.empty() && !options.serve)
    options.error = "--host-name is an option of \"kelvratools serve\"";
  if (options.error.empty() && options.serve && (options.headless || !options.runs.empty()))
    options.error = "serve takes no --headless or --run: commands come from the browser";
  // An accepted --db always leaves dbPath non-empty, because TakeValue refuses an empty value; so
  // the test on dbPath detects any --db given together with --no-db.
  if (options.error.empty() && options.noDb && !options.dbPath.empty())
    options.error = "--db and --no-db cannot be used together";
}

}  // namespace

// Returns a single static string literal, so the pointer stays valid for the whole run. The text
// is printed as is, with no program name filled in.
const char* CommandLineUsage()
{
  return "usage: kelvratools [--headless | --listen ADDR:PORT] [--port P | --simulate[=FILE]] [--log-dir DIR]\n"
         "                   [--db FILE | --no-db] [--site NAME] [--list-ports] [--yes] [--strict]\n"
         "                   [--run NAME [ARGS]]...\n"
         "                   [--help] [--version] [--node-ids auto|8|16] [--links both|one]\n"
         "       kelvratools serve [--listen ADDR:PORT] [--port P | --simulate[=FILE]] [--log-dir DIR]\n"
         "                   [--db FILE | --no-db] [--site NAME] [--user NAME] [--host-name NAME]...\n"
         "  serve             web dashboard and JSON API (default 127.0.0.1:8080; any other address needs\n"
         "                    the access token kept in the log folder's web-token file)\n"
         "  --listen ADDR:PORT without serve: the window also serves the dashboard there; browsers watch\n"
         "                    and drive the window's stick (one command at a time for both)\n"
         "  --headless        run without a window; commands come from --run or standard input\n"
         "  --port P          serial device path or tcp://HOST:PORT (default: first USB serial port)\n"
         "  --simulate[=FILE] start the built-in simulator (demo network or FILE) on a pseudo-terminal\n"
         "  --log-dir DIR     directory for the log and report files\n"
         "  --db FILE         results store (default: kelvra.db in the log directory)\n"
         "  --db postgresql://USER@HOST:PORT/DB?sslmode=verify-full\n"
         "                    results on a PostgreSQL server (password from ~/.pgpass, PGPASSFILE or\n"
         "                    PGPASSWORD, never in the address)\n"
         "  --no-db           run without the results store (no history)\n"
         "  --no-html         headless: write health reports without their HTML page (and its map)\n"
         "  --site NAME       site stored with each run and whose runs are shown (default: host name)\n"
         "  --user NAME       serve started as root: run as NAME once the port and the files are open\n"
         "  --host-name NAME  serve off loopback: a name browsers use for it (besides its addresses and\n"
         "                    the machine's name); other Host headers are refused\n"
         "  --list-ports      print the serial ports found and exit\n"
         "  --version         print the program's version and exit\n"
         "  --yes             confirm maintenance alerts and destructive commands (set-default, soft-reset,\n"
         "                    remove-node, remove-failed-node) at once; without it they are refused\n"
         "                    when standard input is not a terminal\n"
         "  --strict          exit 3 when a node ended RED or FAILED or a ping or version request failed\n"
         "  --run NAME [ARGS] run a command (repeatable; \"--run help\" lists the commands)\n"
         "  --node-ids auto|8|16\n"
         "                    node-ID mode of an 800-series stick: auto keeps the stick's mode and switches\n"
         "                    a Long Range stick to 16-bit; 8 leaves Long Range nodes unreachable\n"
         "  --links both|one  both: after a node's rounds the health test searches each link of its route\n"
         "                    both ways (the margin per direction, as link-test); one (default): not searched\n"
         "  --alert-url URL   POST an alert there when a node gets worse, FAILED or back, maintenance\n"
         "                    alerts, a drift, a test ends, the stick goes or comes back, the program\n"
         "                    starts or stops (repeatable; http or https, no password in it)\n"
         "  --alert-header FILE  request headers for the alerts, one \"Name: value\" a line\n"
         "  --alert-ca FILE   https receivers: trust the certificates in FILE (PEM) instead of the\n"
         "                    system's; certificates and host names are always verified\n"
         "  --alert-format json|text|chat  the alert's body (default json; text for ntfy, chat for\n"
         "                    chat webhooks)\n"
         "  --alert-link URL  the dashboard's address given in each alert\n"
         "  --config FILE     settings read first, one \"key = value\" a line: alert-url (repeatable),\n"
         "                    alert-header, alert-ca, alert-format, alert-link, site; the command line wins\n"
         "exit status: 0 every command ran, 1 a command failed or was refused, 2 start-up failed,\n"
         "             3 (--strict) every command ran but a node ended RED/FAILED or a request failed\n"
         "             (no answer, or no VERSION report),\n"
         "             4 the serial port went away, 130 stopped by SIGINT (Ctrl-C), 143 stopped by SIGTERM\n";
}
