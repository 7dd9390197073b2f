#include "network/ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SafeNameCase {
  const char* label;
  std::string port;
  std::string logFile;
};

class SafePortFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafePortFileNameTest, MakesLogFileName)
{
  const SafeNameCase& c = GetParam();
  std::string file = MainLogFileName(c.port);
  EXPECT_EQ(file, c.logFile);
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(SafePortFileName(c.port).find(".."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SafePortFileNameTest,
    ::testing::Values(
        SafeNameCase{"UsbAcm", "/dev/ttyACM0", "log_ttyACM0.txt"},
        SafeNameCase{"Tcp", "tcp://127.0.0.1:5555", "log_tcp_127.0.0.1_5555.txt"},
        SafeNameCase{"PseudoTerminal", "/dev/pts/3", "log_pts_3.txt"},
        SafeNameCase{"ById", "/dev/serial/by-id/usb-Acme_Stick-if00", "log_serial_by-id_usb-Acme_Stick-if00.txt"},
        SafeNameCase{"RelativeTraversal", "../../etc/passwd", "log__._.__etc_passwd.txt"},
        SafeNameCase{"Dots", "..", "log__..txt"}, SafeNameCase{"Empty", "", "log_port.txt"},
        SafeNameCase{"ShellCharacters", "/tmp/a b;rm -rf$x", "log__tmp_a_b_rm_-rf_x.txt"},
        SafeNameCase{"TooLong", "/dev/" + std::string(300, 'x'),
                     "log_" + std::string(PORTS_MAX_SAFE_NAME_LENGTH, 'x') + ".txt"}),
    [](const ::testing::TestParamInfo<SafeNameCase>& info) { return std::string(info.param.label); });

TEST(Ports, DefaultPortChoice)
{
  const std::vector<SerialPortInfo> mixed = {
      {"/dev/ttyS0", false, ""}, {"/dev/ttyUSB1", true, ""}, {"/dev/ttyACM0", true, ""}};
  const std::vector<SerialPortInfo> noUsb = {{"/dev/ttyS4", false, ""}, {"/dev/ttyS0", false, ""}};

  EXPECT_EQ(DefaultPortName("tcp://127.0.0.1:5555", mixed), "tcp://127.0.0.1:5555");
  EXPECT_EQ(DefaultPortName("", mixed), "/dev/ttyUSB1");
  EXPECT_EQ(DefaultPortName("", noUsb), "/dev/ttyS4");
  EXPECT_EQ(DefaultPortName("", {}), "");
}

TEST(Ports, UsbPortsComeFirstInListedOrder)
{
  auto ordered = OrderPortsUsbFirst(
      {{"/dev/ttyS0", false, ""}, {"/dev/ttyACM1", true, ""}, {"/dev/ttyS1", false, ""}, {"/dev/ttyACM0", true, ""}});
  std::vector<std::string> names;
  for (const auto& port : ordered) names.push_back(port.name);
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1"}));
}

TEST(Ports, UsbNamesRecognised)
{
  EXPECT_TRUE(IsUsbSerialName("/dev/ttyACM0"));
  EXPECT_TRUE(IsUsbSerialName("/dev/ttyUSB12"));
  EXPECT_FALSE(IsUsbSerialName("/dev/ttyS0"));
  EXPECT_FALSE(IsUsbSerialName("tcp://ttyACM0:1"));
}

TEST(Ports, EnumerationListsUsbFirst)
{
  // Whatever this machine has: the list must hold names and keep USB ports in front.
  auto ports = EnumerateSerialPorts();
  bool seenOther = false;
  for (const auto& port : ports) {
    EXPECT_FALSE(port.name.empty());
    if (!port.usb)
      seenOther = true;
    else
      EXPECT_FALSE(seenOther) << port.name;
  }
}

}  // namespace
