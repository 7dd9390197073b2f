#include "store/store_connect.h"

#include <sys/stat.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// Key of the advisory lock held while the schema is created or migrated.
constexpr long long STORE_MIGRATION_LOCK_KEY = 0x4B454C5652410001LL;

std::string FolderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The SQLite backend reads `db="..."` up to the next double quote: a name with
// one, or with a control character, cannot be passed through it unchanged.
bool PassableName(const std::string& path)
{
  for (unsigned char c : path)
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  return !path.empty();
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Schemes are case-insensitive ("POSTGRESQL://" names a server as well).
size_t SchemeLength(const std::string& target)
{
  if (StartsWithNoCase(target, "postgresql://")) return 13;
  if (StartsWithNoCase(target, "postgres://")) return 11;
  return 0;
}

// The connection keywords of libpq: a target with one of them followed by '=' is an address
// in keyword/value form ("host=... dbname=... user=..."), never a file name.
bool ConnectionKeyword(std::string name)
{
  static const char* const keywords[] = {"host",
                                         "hostaddr",
                                         "port",
                                         "dbname",
                                         "user",
                                         "password",
                                         "passfile",
                                         "channel_binding",
                                         "connect_timeout",
                                         "client_encoding",
                                         "options",
                                         "application_name",
                                         "fallback_application_name",
                                         "keepalives",
                                         "keepalives_idle",
                                         "keepalives_interval",
                                         "keepalives_count",
                                         "tcp_user_timeout",
                                         "replication",
                                         "gssencmode",
                                         "sslmode",
                                         "requiressl",
                                         "sslcompression",
                                         "sslcert",
                                         "sslkey",
                                         "sslpassword",
                                         "sslrootcert",
                                         "sslcrl",
                                         "sslcrldir",
                                         "sslsni",
                                         "requirepeer",
                                         "ssl_min_protocol_version",
                                         "ssl_max_protocol_version",
                                         "krbsrvname",
                                         "gsslib",
                                         "service",
                                         "target_session_attrs",
                                         "load_balance_hosts"};
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* keyword : keywords)
    if (name == keyword) return true;
  return false;
}

struct KeywordPair {
  std::string name;             // lower case
  size_t valueStart, valueEnd;  // in the target, quotes included
};

// The pairs of a keyword/value address as libpq reads them: NAME = VALUE, the value either
// up to white space or in single quotes (backslash escapes the next character).
std::vector<KeywordPair> KeywordPairs(const std::string& target)
{
  std::vector<KeywordPair> pairs;
  size_t i = 0;
  auto space = [&](size_t at) { return at < target.size() && std::isspace(static_cast<unsigned char>(target[at])); };
  for (;;) {
    while (space(i)) ++i;
    if (i >= target.size()) break;
    const size_t nameStart = i;
    while (i < target.size() && target[i] != '=' && !space(i)) ++i;
    KeywordPair pair{target.substr(nameStart, i - nameStart), 0, 0};
    for (char& c : pair.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (space(i)) ++i;
    if (i >= target.size() || target[i] != '=') {  // not of the form: the rest is one value
      pairs.push_back({pair.name, nameStart, target.size()});
      break;
    }
    ++i;
    while (space(i)) ++i;
    pair.valueStart = i;
    if (i < target.size() && target[i] == '\'') {
      for (++i; i < target.size() && target[i] != '\''; ++i)
        if (target[i] == '\\') ++i;
      if (i < target.size()) ++i;
    } else {
      for (; i < target.size() && !space(i); ++i)
        if (target[i] == '\\') ++i;
    }
    pair.valueEnd = std::min(i, target.size());
    pairs.push_back(pair);
  }
  return pairs;
}

bool IsKeywordForm(const std::string& target)
{
  if (target.find('=') == std::string::npos) return false;
  for (const KeywordPair& pair : KeywordPairs(target))
    if (pair.valueStart != 0 && ConnectionKeyword(pair.name)) return true;
  return false;
}

// Where the user information ends ('@' before the host), npos when absent.
size_t UserInfoEnd(const std::string& target)
{
  const size_t start = SchemeLength(target);
  const size_t hostEnd = target.find_first_of("/?", start);
  const size_t at = target.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  return at != std::string::npos && at >= start ? at : std::string::npos;
}

// A parameter's name as libpq reads it (percent escapes decoded).
std::string ParameterName(const std::string& target, size_t start, size_t end)
{
  const size_t equals = target.find('=', start);
  if (equals < end) end = equals;
  std::string name;
  for (size_t i = start; i < end; ++i) {
    if (target[i] == '%' && i + 2 < end && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      name += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += target[i];
    }
  }
  return name;
}

// Calls found(start, end, name) for each "name=value" parameter after the '?'.
template <typename Found>
void EachParameter(const std::string& target, Found found)
{
  const size_t query = target.find('?');
  if (query == std::string::npos) return;
  for (size_t start = query + 1; start <= target.size();) {
    const size_t next = target.find('&', start);
    const size_t end = next == std::string::npos ? target.size() : next;
    if (end > start) found(start, end, ParameterName(target, start, end));
    if (next == std::string::npos) break;
    start = next + 1;
  }
}

// The login's password, or the passphrase of the client's TLS key.
bool SecretParameter(const std::string& name) { return name == "password" || name == "sslpassword"; }

bool HasParameter(const std::string& target, const std::string& wanted)
{
  bool has = false;
  EachParameter(target, [&](size_t, size_t, const std::string& name) { has = has || name == wanted; });
  return has;
}

// A password in the user information ("user:secret@") or as a parameter.
bool CarriesPassword(const std::string& target)
{
  if (SchemeLength(target) == 0) {
    for (const KeywordPair& pair : KeywordPairs(target))
      if (SecretParameter(pair.name)) return true;
    return false;
  }
  const size_t start = SchemeLength(target);
  const size_t at = UserInfoEnd(target);
  if (at != std::string::npos && target.find(':', start) < at) return true;
  bool secret = false;
  EachParameter(target, [&](size_t, size_t, const std::string& name) { secret = secret || SecretParameter(name); });
  return secret;
}

std::string TrimEnd(std::string text)
{
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Every occurrence of the raw target in a message is replaced by its shown form.
std::string Scrubbed(std::string message, const std::string& target)
{
  const std::string shown = Store_ShownTarget(target);
  if (shown == target) return message;
  for (size_t at = message.find(target); at != std::string::npos; at = message.find(target, at + shown.size()))
    message.replace(at, target.size(), shown);
  return message;
}

StoreConnection ConnectServer(const std::string& target, bool readOnly, std::string& error, int busyTimeoutS)
{
  StoreConnection connection;
  connection.dialect.sqlite = false;
  connection.dialect.idColumn = "BIGSERIAL PRIMARY KEY";
  const std::string shown = Store_ShownTarget(target);
  if (CarriesPassword(target)) {
    error = shown + ": a password in the address is refused (use ~/.pgpass, PGPASSFILE or PGPASSWORD)";
    return connection;
  }
  const bool keywords = SchemeLength(target) == 0;
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7F || (c == ' ' && !keywords)) {
      error = shown + ": space or control character in the address";
      return connection;
    }
  }
  // A server that does not answer is given up after a bounded time: at connecting, and over
  // TCP also when it vanishes without closing the connection (unacknowledged data, or a reply
  // awaited on a silent line). Settings the address gives itself are kept.
  std::string address = target;
  // libpq knows the schemes in lower case only.
  for (size_t i = 0; i < SchemeLength(address); ++i)
    address[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
  const std::pair<const char*, std::string> bounds[] = {
      {"connect_timeout", std::to_string(STORE_CONNECT_TIMEOUT_S)},
      {"tcp_user_timeout", std::to_string(STORE_TCP_USER_TIMEOUT_MS)},
      {"keepalives_idle", std::to_string(STORE_KEEPALIVE_IDLE_S)},
      {"keepalives_interval", std::to_string(STORE_KEEPALIVE_INTERVAL_S)},
      {"keepalives_count", std::to_string(STORE_KEEPALIVE_COUNT)},
  };
  for (const auto& [name, value] : bounds) {
    if (keywords) {
      bool given = false;
      for (const KeywordPair& pair : KeywordPairs(address)) given = given || pair.name == name;
      if (!given) address += std::string(" ") + name + "=" + value;
      continue;
    }
    if (HasParameter(address, name)) continue;
    address += std::string(address.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
  }
  try {
    connection.session = std::make_unique<soci::session>(soci::postgresql, address);
    // A statement waiting for another writer's lock fails after the busy timeout.
    *connection.session << "SET lock_timeout = " + std::to_string(busyTimeoutS * 1000);
    if (readOnly) *connection.session << "SET default_transaction_read_only = on";
  } catch (const std::exception& e) {
    connection.session.reset();
    error = shown + ": " + Scrubbed(TrimEnd(e.what()), address);
  }
  return connection;
}

}  // namespace

bool Store_IsServerTarget(const std::string& target) { return SchemeLength(target) != 0 || IsKeywordForm(target); }

std::string Store_ShownTarget(const std::string& target)
{
  if (!Store_IsServerTarget(target)) return target;
  std::string shown = target;
  if (SchemeLength(target) == 0) {
    const std::vector<KeywordPair> pairs = KeywordPairs(target);
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair)
      if (SecretParameter(pair->name) && pair->valueStart != 0)
        shown.replace(pair->valueStart, pair->valueEnd - pair->valueStart, "***");
    return shown;
  }
  const size_t start = SchemeLength(shown);
  const size_t at = UserInfoEnd(shown);
  if (at != std::string::npos) {
    const size_t colon = shown.find(':', start);
    if (colon < at) shown.replace(colon, at - colon, ":***");
  }
  // Secret values are replaced from the last to the first: earlier positions stay valid.
  std::vector<std::pair<size_t, size_t>> secrets;
  EachParameter(shown, [&](size_t start, size_t end, const std::string& name) {
    const size_t equals = shown.find('=', start);
    if (SecretParameter(name) && equals < end) secrets.emplace_back(equals + 1, end);
  });
  for (auto secret = secrets.rbegin(); secret != secrets.rend(); ++secret)
    shown.replace(secret->first, secret->second - secret->first, "***");
  return shown;
}

StoreConnection Store_Connect(const std::string& target, bool readOnly, std::string& error, int busyTimeoutS)
{
  if (Store_IsServerTarget(target)) return ConnectServer(target, readOnly, error, busyTimeoutS);
  StoreConnection connection;
  if (!PassableName(target)) {
    error = "cannot use the file name \"" + target + "\" (quote or control character)";
    return connection;
  }
  struct stat info = {};
  const std::string folder = FolderOf(target);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "folder not found: " + folder;
    return connection;
  }
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error = target + " is not a file";
    return connection;
  }
  std::string parameters = "db=\"" + target + "\" timeout=" + std::to_string(busyTimeoutS);
  if (readOnly) parameters += " readonly=1";
  try {
    connection.session = std::make_unique<soci::session>(soci::sqlite3, parameters);
    // The first read tells a database from any other file, without writing to it.
    int tables = 0;
    *connection.session << "SELECT count(*) FROM sqlite_master", soci::into(tables);
  } catch (const std::exception& e) {
    connection.session.reset();
    error = target + ": " + TrimEnd(e.what());
  }
  return connection;
}

bool Store_TableExists(StoreConnection& connection, const std::string& table)
{
  int count = 0;
  if (connection.dialect.sqlite)
    *connection.session << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = :name",
        soci::use(table), soci::into(count);
  else
    *connection.session << "SELECT count(*) FROM information_schema.tables"
                           " WHERE table_schema = current_schema() AND table_name = :name",
        soci::use(table), soci::into(count);
  return count > 0;
}

void Store_TuneForWriting(StoreConnection& connection)
{
  if (!connection.dialect.sqlite) return;
  std::string mode;
  *connection.session << "PRAGMA journal_mode=WAL", soci::into(mode);
  *connection.session << "PRAGMA synchronous=FULL";
}

void Store_LockForMigration(StoreConnection& connection)
{
  if (connection.dialect.sqlite) {
    // The first write of the transaction takes the database's write lock.
    *connection.session << "CREATE TABLE IF NOT EXISTS kt_migration_lock (held INTEGER)";
    return;
  }
  const long long key = STORE_MIGRATION_LOCK_KEY;
  // The lock wait is not bounded by lock_timeout's few seconds: a migration may take longer.
  *connection.session << "SET LOCAL lock_timeout = 0";
  *connection.session << "SELECT pg_advisory_xact_lock(:key)", soci::use(key);
}
