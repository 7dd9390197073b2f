// Server addresses: what may be shown of them, and an address carrying a
// password refused before any connection is tried.
#include <gtest/gtest.h>

#include "store/store_connect.h"

#include <sys/stat.h>

namespace {

struct AddressCase {
  const char* name;
  const char* address;
  const char* shown;
  bool refused;  // carries a password
};
class StoreAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StoreAddress, IsShownWithoutItsPasswordAndRefusedWhenItHasOne)
{
  const AddressCase& c = GetParam();
  EXPECT_TRUE(Store_IsServerTarget(c.address));
  EXPECT_EQ(Store_ShownTarget(c.address), c.shown);
  std::string error;
  // An unreachable address (port 1 on loopback) fails at once, refused or not.
  StoreConnection connection = Store_Connect(c.address, false, error, 1);
  EXPECT_FALSE(connection.session);
  EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  EXPECT_EQ(error.find("password in the address is refused") != std::string::npos, c.refused) << error;
}

const AddressCase ADDRESS_CASES[] = {
    {"UserAndPassword", "postgresql://kt:s3cr3t@127.0.0.1:1/kelvra", "postgresql://kt:***@127.0.0.1:1/kelvra", true},
    {"PasswordParameter", "postgresql://kt@127.0.0.1:1/kelvra?sslmode=disable&password=s3cr3t&connect_timeout=1",
     "postgresql://kt@127.0.0.1:1/kelvra?sslmode=disable&password=***&connect_timeout=1", true},
    {"EscapedPasswordName", "postgresql://kt@127.0.0.1:1/kelvra?pass%77ord=s3cr3t",
     "postgresql://kt@127.0.0.1:1/kelvra?pass%77ord=***", true},
    {"ClientKeyPassphrase", "postgresql://kt@127.0.0.1:1/kelvra?sslmode=verify-full&sslpassword=s3cr3t",
     "postgresql://kt@127.0.0.1:1/kelvra?sslmode=verify-full&sslpassword=***", true},
    {"ShortScheme", "postgres://kt:s3cr3t@127.0.0.1:1/kelvra", "postgres://kt:***@127.0.0.1:1/kelvra", true},
    {"PortIsNoPassword", "postgresql://kt@127.0.0.1:1/kelvra", "postgresql://kt@127.0.0.1:1/kelvra", false},
    {"NoUser", "postgresql://127.0.0.1:1/kelvra?sslmode=disable", "postgresql://127.0.0.1:1/kelvra?sslmode=disable",
     false},
    {"UpperCaseScheme", "POSTGRESQL://kt:s3cr3t@127.0.0.1:1/kelvra", "POSTGRESQL://kt:***@127.0.0.1:1/kelvra", true},
    {"MixedCaseShortScheme", "Postgres://kt@127.0.0.1:1/kelvra", "Postgres://kt@127.0.0.1:1/kelvra", false},
    {"KeywordForm", "host=127.0.0.1 port=1 dbname=kelvra user=kt password=s3cr3t",
     "host=127.0.0.1 port=1 dbname=kelvra user=kt password=***", true},
    {"KeywordFormQuotedPassword", "host=127.0.0.1 port=1 dbname=kelvra password = 'a s3cr3t \\' b' user=kt",
     "host=127.0.0.1 port=1 dbname=kelvra password = *** user=kt", true},
    {"KeywordFormUpperCaseName", "host=127.0.0.1 port=1 PASSWORD=s3cr3t", "host=127.0.0.1 port=1 PASSWORD=***", true},
    {"KeywordFormClientKeyPassphrase", "host=127.0.0.1 port=1 sslpassword=s3cr3t",
     "host=127.0.0.1 port=1 sslpassword=***", true},
    {"KeywordFormWithoutPassword", "host=127.0.0.1 port=1 dbname=kelvra user=kt",
     "host=127.0.0.1 port=1 dbname=kelvra user=kt", false},
    {"PathNamingAParameter", "postgresql://kt@127.0.0.1:1/kelvra?sslrootcert=/etc/kelvra/password=ca.crt",
     "postgresql://kt@127.0.0.1:1/kelvra?sslrootcert=/etc/kelvra/password=ca.crt", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreAddress, ::testing::ValuesIn(ADDRESS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreAddressFile, AFileNameIsNoServerAddress)
{
  EXPECT_FALSE(Store_IsServerTarget("/var/log/kelvra/kelvra.db"));
  EXPECT_FALSE(Store_IsServerTarget("postgresql.db"));
  EXPECT_EQ(Store_ShownTarget("/tmp/a:b@c/kelvra.db"), "/tmp/a:b@c/kelvra.db");
  EXPECT_FALSE(Store_IsServerTarget("/tmp/x=1/kelvra.db"));
  EXPECT_FALSE(Store_IsServerTarget("results=2024.db"));
}

// A server address in any form never becomes a file name: nothing is created under its text.
TEST(StoreAddressFile, ServerAddressMakesNoFile)
{
  for (const char* address :
       {"host=127.0.0.1 port=1 dbname=kelvra user=kt password=s3cr3t", "POSTGRESQL://kt:s3cr3t@127.0.0.1:1/kelvra"}) {
    std::string error;
    StoreConnection connection = Store_Connect(address, false, error, 1);
    EXPECT_FALSE(connection.session);
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    EXPECT_EQ(error.find("folder not found"), std::string::npos) << error;
    struct stat info {};
    EXPECT_NE(::stat(address, &info), 0) << address;
  }
}

}  // namespace
