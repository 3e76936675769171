#include "board_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// KEY=VALUE lines, as boards.txt holds them; comments and blank lines are
// skipped. Empty when the file cannot be read.
std::map<std::string, std::string> read_properties(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The newest release folder of the staging tree ("1.8.19"), by its numbers:
// the release the IDE 2.x platform takes its boards.txt from.
std::string newest_release(const std::filesystem::path& staging) {
  std::string best;
  std::vector<int> best_numbers;
  for (const auto& entry : std::filesystem::directory_iterator(staging)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789.") != std::string::npos ||
        !std::filesystem::exists(entry.path() / "LINUX64" / "directory_criteria.txt"))
      continue;
    std::vector<int> numbers;
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t dot = std::min(name.find('.', at), name.size());
      numbers.push_back(std::atoi(name.substr(at, dot - at).c_str()));
      at = dot + 1;
    }
    if (best.empty() || numbers > best_numbers) {
      best = name;
      best_numbers = numbers;
    }
  }
  return best;
}

TEST(BoardIdTest, SupportedRange) {
  EXPECT_FALSE(is_supported(0x16C0, 0x0473));
  EXPECT_TRUE(is_supported(0x16C0, 0x0474));
  EXPECT_TRUE(is_supported(0x16C0, 0x04D7));
  EXPECT_FALSE(is_supported(0x16C0, 0x04D8));
  EXPECT_FALSE(is_supported(0x16C1, 0x0483));
}

TEST(BoardIdTest, ModelsAndNames) {
  // Each row is found by its bcdDevice and by its bootloader, and named.
  std::set<std::uint32_t> models, versions;
  std::set<std::string> names;
  for (const BoardModel& row : BOARD_MODELS) {
    EXPECT_TRUE(models.insert(row.model).second) << row.model << ": two rows";
    EXPECT_TRUE(names.insert(row.name).second) << row.name << ": two rows";
    EXPECT_STREQ(model_name(row.model), row.name);
    EXPECT_GE(row.model, DESCRIPTOR_MODEL_FIRST) << row.name;
    EXPECT_LE(row.model, DESCRIPTOR_MODEL_LAST) << row.name;
    const unsigned char boot[] = {0x06, 0x9C, 0xFF, 0x09, static_cast<unsigned char>(row.model), 0xA1, 0x88,
                                  0x75, 0x08, 0x15, 0};
    EXPECT_EQ(model_from_descriptor(boot), row.model) << row.name;
    if (row.version == 0) continue;
    EXPECT_TRUE(versions.insert(row.version).second) << std::hex << row.version << ": two rows";
    EXPECT_EQ(model_from_version(0x16C0, 0x0483, row.version), row.model) << std::hex << row.version;
  }
  EXPECT_EQ(model_from_version(0x16C0, 0x0483, 0x0270), 0u);
  EXPECT_EQ(model_from_version(0x16C0, 0x0483, 0x0282), 0u);
  EXPECT_EQ(model_from_version(0x16C0, 0x0483, 0), 0u);       // no row's bcdDevice
  EXPECT_EQ(model_from_version(0x16C1, 0x0483, 0x0275), 0u);  // another vendor
  EXPECT_STREQ(model_name(0), "Kestro");
  EXPECT_STREQ(model_name(39), "Kestro");
  EXPECT_STREQ(model_name(44), "Kestro");
}

// The platform's boards.txt for IDE 2.x tells a board by the boardName the
// discovery reports, which is only ever equal text: every boardName it
// matches is a model's name, and every board of the platform is matched
// by one model of its own. The client compares without regard to case.
TEST(BoardIdTest, TheIde2BoardsMatchModelNames) {
  const std::filesystem::path staging = KESTROKIT_STAGING_DIR;
  const std::map<std::string, std::string> ide2 = read_properties(staging / "ide2" / "boards.txt");
  if (ide2.empty()) GTEST_SKIP() << "the staging tree has no ide2/boards.txt";
  std::map<std::string, std::string> boards =
      read_properties(staging / newest_release(staging) / "boards.txt");
  for (const auto& [key, value] : ide2) boards[key] = value;

  std::map<std::string, std::set<std::string>> matched;  // board id -> model names
  for (const auto& [key, value] : boards) {
    const std::size_t dot = key.find('.');
    const std::string id = key.substr(0, dot), rest = key.substr(dot + 1);
    if (!rest.starts_with("upload_port.") || !rest.ends_with(".boardName")) continue;
    const BoardModel* model = nullptr;
    for (const BoardModel& row : BOARD_MODELS)
      if (lower(row.name) == lower(value)) model = &row;
    EXPECT_NE(model, nullptr) << key << "=" << value << ": no model has that name";
    if (model) matched[id].insert(model->name);
  }
  std::map<std::string, std::string> board_of;  // model name -> board id
  for (const auto& [key, value] : boards) {
    if (!key.ends_with(".name") || std::count(key.begin(), key.end(), '.') != 1) continue;
    const std::string id = key.substr(0, key.find('.'));
    EXPECT_FALSE(matched[id].empty()) << "board " << id << " (" << value << ") is matched by no model's name";
    for (const std::string& name : matched[id]) {
      const auto [it, fresh] = board_of.emplace(name, id);
      EXPECT_TRUE(fresh) << name << " matches both " << it->second << " and " << id;
    }
  }
  EXPECT_FALSE(board_of.empty());
}

TEST(BoardIdTest, Descriptors) {
  const unsigned char boot44[] = {0x06, 0x9C, 0xFF, 0x09, 0x2C, 0xA1, 0x88, 0x75, 0x08, 0x15, 0x00, 0};
  const unsigned char boot45[] = {0x06, 0x9C, 0xFF, 0x09, 0x2D, 0xA1, 0x88, 0x75, 0x08, 0x15, 0};
  const unsigned char boot25[] = {0x06, 0x9C, 0xFF, 0x09, 0x19, 0xA1, 0x88, 0x75, 0x08, 0x15, 0};
  const unsigned char short_boot[] = {0x06, 0x9C, 0xFF, 0x09, 0x19, 0xA1, 0x88, 0x75, 0x08, 0};
  const unsigned char seremu[] = {0x06, 0xC9, 0xFF, 0x09, 0x04, 0xA1, 0x5C, 0x75, 0x08, 0x15, 0};
  const unsigned char not_seremu[] = {0x06, 0xC9, 0xFF, 0x09, 0x04, 0xA1, 0x5C, 0x75, 0x07, 0};
  EXPECT_EQ(model_from_descriptor(boot44), 44u);
  EXPECT_EQ(model_from_descriptor(boot45), 0u);
  EXPECT_EQ(model_from_descriptor(boot25), 25u);
  EXPECT_EQ(model_from_descriptor(short_boot), 0u);
  EXPECT_EQ(model_from_descriptor(seremu), 0u);
  EXPECT_TRUE(is_seremu_descriptor(seremu));
  EXPECT_FALSE(is_seremu_descriptor(not_seremu));
  EXPECT_FALSE(is_seremu_descriptor(boot25));
  const unsigned char empty[] = {0};
  EXPECT_FALSE(is_seremu_descriptor(empty));
}

TEST(BoardIdTest, TypeNamesAndSeremuInterfaces) {
  struct Case {
    std::uint32_t pid, version;
    const char* name;
    int seremu;
  } cases[] = {
      {0x0476, 0x0100, "Everything", -1},
      {0x0478, 0x0100, "Bootloader", -1},
      {0x0482, 0x0100, "Keyboard+Mouse+Joystick", 2},
      {0x0483, 0x0280, "Serial", -1},
      {0x0484, 0x0100, "Unknown", 2},
      {0x0485, 0x0211, "MIDIx4", 1},
      {0x0485, 0x0212, "MIDIx16", 1},
      {0x0485, 0x0213, "MIDI", 1},
      {0x0486, 0x0100, "RawHID", 1},
      {0x0489, 0x0211, "Serial+MIDIx4", -1},
      {0x048A, 0x0212, "Serial+MIDIx16+Audio", -1},
      {0x048A, 0x0211, "Serial+MIDI+Audio", -1},
      {0x04D1, 0x0100, "MTPDisk", 0},
      {0x04D2, 0x0100, "Audio", 0},
      {0x04D3, 0x0100, "Keyboard+TouchScreen", 1},
      {0x04D4, 0x0100, "Keyboard+Mouse+TouchScreen", 2},
      {0x04D9, 0x0100, "FlightSim+Joystick", -1},
      {0x04D6, 0x0100, "Unknown", -1},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(usb_type_name(0x16C0, c.pid, c.version), c.name) << std::hex << c.pid;
    EXPECT_EQ(seremu_interface(0x16C0, c.pid), c.seremu) << std::hex << c.pid;
  }
  EXPECT_EQ(seremu_interface(0x1234, 0x0486), -1);
}

TEST(BoardIdTest, InterfaceNumbersAreHex) {
  const struct {
    const char* text;
    int number;
  } cases[] = {{"00", 0}, {"02\n", 2}, {"0a", 10}, {"10", 16},  {"ff", 255},
               {"", -1},  {"zz", -1},  {"1g", -1}, {"100", -1}, {nullptr, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_interface_number(c.text), c.number) << (c.text ? c.text : "null");
}

}  // namespace

// The serial number as the board's USB serial-number text gives it: its
// program writes it in decimal with placeholders and a factor of 10, the
// bootloader in hexadecimal, so one board has one number in both.
TEST(BoardIdTest, SerialNumbersFromTheUsbText) {
  constexpr std::uint32_t SERIAL = 0x0483;
  const struct {
    std::uint32_t pid;
    const char* text;
    std::uint32_t serial;
  } cases[] = {
      {SERIAL, nullptr, 0},
      {SERIAL, "", 0},
      {SERIAL, "1234560", 123456},  // a multiple of 10: the number times 10
      {SERIAL, "7654320", 765432},
      {PID_BOOTLOADER, "1E240", 123456},  // the same board in its bootloader
      {PID_BOOTLOADER, "0001e240", 123456},
      {PID_BOOTLOADER, "xyz", 0},
      {SERIAL, "12345", 0},       // a placeholder
      {SERIAL, "4294967295", 0},  // another
      {SERIAL, "9999999", 0},     // below 10000000 and no multiple of 10
      {SERIAL, "10000001", 10000001},
      {SERIAL, "99999990", 9999999},   // the largest still divided
      {SERIAL, "99999991", 99999991},  // above: as it is
      {SERIAL, "100000000", 100000000},
      {SERIAL, "4294967296", 0},  // more than 32 bits
      {SERIAL, "12x4560", 0},
      {SERIAL, "-1234560", 0},
      {SERIAL, "ABCDEF0", 0},  // hexadecimal only from the bootloader
  };
  for (const auto& c : cases)
    EXPECT_EQ(serial_from_text(KESTRO_VID, c.pid, c.text), c.serial) << (c.text ? c.text : "(null)");
}
