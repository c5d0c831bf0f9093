// The image runner as a user runs it, in this process: what it refuses before
// the boot, which frames --dmx-every lets through, the guest errors of a run
// and the bus trace it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "images/runner_run.h"
#include "platform/host/system.h"
#include "sim/bus.h"

namespace {

const std::string Data = RUNNER_TEST_DATA;

// A path of this test's own (tests run side by side, from other checkouts
// too), removed when the test ends.
class TempFiles {
public:
    std::string path(const std::string& what) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("runner_app_test.") + t->test_suite_name() + "." + t->name() + "." +
                           std::to_string(::getpid()) + "." + what;
        for (char& c : name)
            if (c == '/') c = '_';
        paths_.push_back(::testing::TempDir() + name);
        return paths_.back();
    }
    std::string write(const std::string& what, const std::string& content) {
        const std::string p = path(what);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    ~TempFiles() {
        for (const std::string& p : paths_) std::remove(p.c_str());
    }

private:
    std::vector<std::string> paths_;
};

struct Ran {
    int status;
    std::string out, err;
};

Ran runRunner(const std::vector<std::string>& args, const runner::RunHooks& hooks = {}) {
    std::vector<std::string> words = {"5074"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Ran r;
    r.status = runner::run(int(words.size()), argv.data(), "5074", hooks);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
    return s;
}

// ---------------------------------------------------------------------------
// Bad input: a message that says what is wrong, exit status 2, and no boot.

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // @FILE: a file holding `content`; @DATA: tests/runner
    std::string content;
    std::string message;  // how the runner's line begins; @FILE as in args
};
void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name << ":";
    for (const std::string& a : c.args) *os << " " << a;
}

class RunnerRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(RunnerRefuses, WithItsMessageAndStatus2BeforeTheBoot) {
    const BadInput& c = GetParam();
    TempFiles files;
    const std::string file = files.write("input", c.content);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(replaced(replaced(a, "@FILE", file), "@DATA", Data));
    const Ran r = runRunner(args);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string message = replaced(replaced(c.message, "@FILE", file), "@DATA", Data);
    EXPECT_NE(r.err.find("5074: " + message), std::string::npos) << "expected: " << message << "\n" << r.err;
    EXPECT_EQ(r.out.find("BSP:"), std::string::npos) << "refused after the boot:\n" << r.out;
}

const char* const Footprint = ": FIRST:COUNT with the slots FIRST to FIRST + COUNT - 1 inside 1 to 512";
const char* const PauseTime = ": pause needs a time of 0 to 60 s (e.g. 5ms)";
const char* const PacketTimes =
    ": packet needs its break and mark-after-break lengths, 0 to 60 s each (e.g. 100us 12us)";
const char* const PllaOutput =
    "PLLA (--plla-mul, --plla-div): the PLL's output, main clock x (MUL + 1) / DIV, must be 80 to 240 MHz";

INSTANTIATE_TEST_SUITE_P(
    Inputs, RunnerRefuses,
    ::testing::Values(
        // Line scripts: the time of every step finite and inside 0 to 60 s.
        BadInput{"pause_nan", {"--dmx", "1:@FILE"}, "pause 5ms\npause nanms\n", "@FILE:2" + std::string(PauseTime)},
        BadInput{"pause_inf", {"--dmx", "1:@FILE"}, "# a comment\n\npause infs\n", "@FILE:3" + std::string(PauseTime)},
        BadInput{"pause_beyond_range", {"--dmx", "1:@FILE"}, "pause 61s\n", "@FILE:1" + std::string(PauseTime)},
        BadInput{"pause_huge", {"--dmx", "1:@FILE"}, "pause 1e300us\n", "@FILE:1" + std::string(PauseTime)},
        BadInput{"pause_negative", {"--dmx", "1:@FILE"}, "pause -1ms\n", "@FILE:1" + std::string(PauseTime)},
        BadInput{"break_nan", {"--dmx", "1:@FILE"}, "packet nanus 12us 0 1 2\n", "@FILE:1" + std::string(PacketTimes)},
        BadInput{"mab_inf", {"--dmx", "1:@FILE"}, "packet 100us -infus 0\n", "@FILE:1" + std::string(PacketTimes)},
        BadInput{"gap_nan", {"--dmx", "1:@FILE"}, "packet 100us 12us gap=nanms 0 1\n",
                 "@FILE:1: bad option 'gap=nanms' (before the bytes; a gap of 0 to 60 s)"},
        BadInput{"script_bad_byte", {"--dmx", "2:@FILE"}, "packet 100us 12us 0 256\n", "@FILE:1: bad byte '256'"},
        BadInput{"script_missing", {"--dmx", "1:@DATA/no-such-script.txt"}, "",
                 "@DATA/no-such-script.txt: cannot read the DMX script"},
        // The footprint and the divider.
        BadInput{"slots_wrap", {"--dmx", "1:@FILE", "--dmx-slots", "4294967295:2"}, "",
                 "bad value for --dmx-slots 4294967295:2" + std::string(Footprint)},
        BadInput{"slots_past_512", {"--dmx", "1:@FILE", "--dmx-slots", "500:14"}, "",
                 "bad value for --dmx-slots 500:14" + std::string(Footprint)},
        BadInput{"slots_from_0", {"--dmx", "1:@FILE", "--dmx-slots", "0:16"}, "", "bad value for --dmx-slots 0:16" + std::string(Footprint)},
        BadInput{"slots_beyond_32_bits", {"--dmx", "1:@FILE", "--dmx-slots", "1:4294967297"}, "",
                 "bad value for --dmx-slots 1:4294967297"},
        BadInput{"every_0", {"--dmx", "1:@FILE", "--dmx-every", "0"}, "", "bad value for --dmx-every 0: N from 1"},
        BadInput{"uid_beyond_32_bits", {"--dmx", "1:@FILE", "--uid", "0x4D4C:0x100000000"}, "",
                 "bad value for --uid 0x4D4C:0x100000000"},
        // Options without the run they belong to, and runs that exclude each other.
        BadInput{"dmx_and_fw", {"--dmx", "1:@FILE", "--fw", "2:@FILE"}, "", "--dmx and --fw cannot be combined"},
        BadInput{"can_and_fw", {"--can", "@FILE", "--fw", "2:@FILE"}, "", "--can and --fw cannot be combined"},
        BadInput{"can_and_dmx", {"--can", "@FILE", "--dmx", "2:@FILE"}, "", "--can and --dmx cannot be combined"},
        BadInput{"vcd_alone", {"--vcd", "@FILE"}, "", "--vcd goes with --dmx or --fw"},
        BadInput{"uid_alone", {"--uid", "0x4D4C:0x12345678"}, "", "--uid, --dmx-slots and --dmx-every go with --dmx"},
        BadInput{"uid_with_fw", {"--fw", "1:@FILE", "--uid", "0x4D4C:0x12345678"}, "",
                 "--uid, --dmx-slots and --dmx-every go with --dmx"},
        BadInput{"slots_alone", {"--dmx-slots", "1:16"}, "", "--uid, --dmx-slots and --dmx-every go with --dmx"},
        BadInput{"every_alone", {"--dmx-every", "2"}, "", "--uid, --dmx-slots and --dmx-every go with --dmx"},
        BadInput{"fw_out_alone", {"--fw-out", "@FILE"}, "", "--fw-out goes with --fw"},
        BadInput{"fw_out_with_dmx", {"--dmx", "1:@FILE", "--fw-out", "@FILE"}, "", "--fw-out goes with --fw"},
        BadInput{"can_rate_alone", {"--can-rate", "500000"}, "", "--can-rate and --can-log go with --can"},
        BadInput{"fw_missing", {"--fw", "1:@DATA/no-such-image.bin"}, "",
                 "@DATA/no-such-image.bin: cannot read the firmware image"},
        // CAN logs, read before the boot.
        BadInput{"can_bad_line", {"--can", "@FILE"}, "(1.000000) can0 123#11\n# a comment\n(1.000100) can0 1234#11\n",
                 "@FILE:3: the identifier must have 3 hex digits (standard) or 8 (extended)"},
        BadInput{"can_missing", {"--can", "@DATA"}, "", "@DATA: cannot read the CAN log"},
        // The EEPROM image.
        BadInput{"eeprom_too_long", {"--eeprom", "@FILE"}, std::string(2049, 'x'),
                 "@FILE: 2049 bytes, more than the 24LC16's 2048"},
        BadInput{"eeprom_missing", {"--eeprom", "@DATA/no-such-eeprom.bin"}, "",
                 "@DATA/no-such-eeprom.bin: cannot read the EEPROM image"},
        // Clocks the chip cannot run at.
        BadInput{"plla_wraps_32_bits", {"--plla-mul", "2047", "--plla-div", "1"}, "", PllaOutput},
        // 16367667 Hz x 270 is 4419 MHz: 124 MHz once wrapped at 32 bits.
        BadInput{"plla_wraps_into_range", {"--plla-mul", "269", "--plla-div", "1"}, "", PllaOutput},
        BadInput{"plla_below_80_mhz", {"--plla-mul", "3", "--plla-div", "1"}, "", PllaOutput},
        BadInput{"plla_input_below_1_mhz", {"--plla-mul", "1999", "--plla-div", "200"}, "",
                 "PLLA (--plla-mul, --plla-div): the PLL's input, the main clock / DIV, must be 1 to 32 MHz"},
        BadInput{"pllb_above_240_mhz",
                 {"--mck-source", "3", "--pllb-mul", "149", "--pllb-div", "9"},
                 "",
                 "PLLB (--pllb-mul, --pllb-div): the PLL's output, main clock x (MUL + 1) / DIV, must be 80 to 240 MHz"},
        BadInput{"master_clock_above_120_mhz", {"--mck-div", "0"}, "",
                 "--mck-source, --mck-pres, --mck-div: the master clock may run at 120 MHz at most"},
        BadInput{"crystal_above_20_mhz", {"--crystal", "100000000"}, "",
                 "--crystal: the main oscillator runs at 3 to 20 MHz"},
        BadInput{"crystal_negative", {"--crystal", "-16000000"}, "", "bad value for --crystal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunnerHelp, NamesTheExitStatuses) {
    const Ran r = runRunner({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* s : {"Exit status: 0 when", "; 1 when the board halted, a run failed or the board saw a guest error",
                          "; 2 for a command line or a file that", "--trace FILE"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

// ---------------------------------------------------------------------------
// --dmx-every: the application's register 7.

struct EveryCase {
    unsigned every;
    std::vector<std::string> shown;  // the slot lines, in order
};
void PrintTo(const EveryCase& c, std::ostream* os) { *os << "--dmx-every " << c.every; }

class RunnerDmxEvery : public ::testing::TestWithParam<EveryCase> {};

TEST_P(RunnerDmxEvery, ShowsEveryNthAcceptedFrame) {
    const EveryCase& c = GetParam();
    const Ran r = runRunner({"--dmx", "1:" + Data + "/every_script.txt", "--dmx-slots", "1:4", "--dmx-every",
                             std::to_string(c.every)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> shown;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (size_t at = line.find("slots: "); at != std::string::npos) shown.push_back(line.substr(at + 7));
    EXPECT_EQ(shown, c.shown) << r.out;
    EXPECT_NE(r.out.find("on every " + std::to_string(c.every) + ". accepted frame"), std::string::npos);
    EXPECT_NE(r.out.find("7 frames accepted"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Dividers, RunnerDmxEvery,
                         ::testing::Values(EveryCase{1, {"21 22 23 24", "31 32 33 34", "41 42 43 44", "51 52 53 54",
                                                         "61 62 63 64", "71 72 73 74", "81 82 83 84"}},
                                           EveryCase{2, {"31 32 33 34", "51 52 53 54", "71 72 73 74"}},
                                           EveryCase{3, {"41 42 43 44", "71 72 73 74"}}),
                         [](const auto& info) { return "every" + std::to_string(info.param.every); });

// ---------------------------------------------------------------------------
// Guest errors: an access of an address no model owns, during the run after
// the boot, fails the run as it fails a test.

constexpr uint32_t Unowned = 0x90000000;  // nothing on the board answers here

struct GuestCase {
    const char* name;
    std::vector<std::string> args;  // @DATA: tests/runner; @FILE: a file of this test
    const char* ranToTheEnd;        // what the run prints at its end
    bool fault;                     // an illegal access during the run
    unsigned after = 0;             // after this many processor accesses of the run
};
void PrintTo(const GuestCase& c, std::ostream* os) { *os << c.name << (c.fault ? " with" : " without") << " a fault"; }

class RunnerGuestErrors : public ::testing::TestWithParam<GuestCase> {};

TEST_P(RunnerGuestErrors, FailTheRunWhateverItPlays) {
    const GuestCase& c = GetParam();
    TempFiles files;
    std::string image;  // an upload's file: distinct bytes, not a multiple of a block
    for (int i = 0; i < 1300; ++i) image += char(i * 7 + i / 256);
    const std::string file = files.write("image.bin", image);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(replaced(replaced(a, "@FILE", file), "@DATA", Data));
    runner::RunHooks hooks;
    bool faulted = false;
    sim::Time bootEnd = 0;
    if (c.fault)
        hooks.booted = [&](host::System& system) {
            ASSERT_EQ(system.board().bus.ownerName(Unowned), nullptr);
            bootEnd = system.now();
            // Some way into the traffic, as though a driver took a wrong
            // address; at once where nothing runs after the boot.
            if (c.args.empty()) {
                system.board().bus.write32(Unowned, 0x5A5A1234);
                faulted = true;
                return;
            }
            system.injectAfterAccesses(c.after, [&system, &faulted] {
                system.board().bus.read32(Unowned);
                faulted = true;
            });
        };
    const Ran r = runRunner(args, hooks);
    EXPECT_NE(r.out.find(c.ranToTheEnd), std::string::npos) << r.out << r.err;
    if (!c.fault) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("guest error"), std::string::npos) << r.err;
        return;
    }
    ASSERT_TRUE(faulted) << "the run ended before the fault was armed";
    EXPECT_EQ(r.status, 1) << r.err;
    const char* access = c.args.empty() ? "(write): write of unmapped address" : "(read): read of unmapped address";
    const size_t at = r.err.find(std::string(", 0x90000000 ") + access);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The error's time is the run's, after the boot.
    const size_t from = r.err.rfind("guest error at ", at);
    ASSERT_NE(from, std::string::npos);
    EXPECT_GE(std::stod(r.err.substr(from + 15)), double(bootEnd) / 1e9 - 1e-6) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerGuestErrors,
    ::testing::Values(
        GuestCase{"boot", {}, "SDRAM: 64 MB", false}, GuestCase{"boot", {}, "SDRAM: 64 MB", true},
        GuestCase{"dmx", {"--dmx", "1:@DATA/every_script.txt"}, "7 frames accepted", false},
        GuestCase{"dmx", {"--dmx", "1:@DATA/every_script.txt"}, "7 frames accepted", true, 600},
        GuestCase{"can", {"--can", "@DATA/../can/runner_log.txt"}, "7 frames played, 6 records read", false},
        GuestCase{"can", {"--can", "@DATA/../can/runner_log.txt"}, "7 frames played, 6 records read", true, 200},
        GuestCase{"upload", {"--fw", "1:@FILE"}, "1300 bytes taken in 3 blocks", false},
        GuestCase{"upload", {"--fw", "1:@FILE"}, "1300 bytes taken in 3 blocks", true, 2000}),
    [](const auto& info) { return std::string(info.param.name) + (info.param.fault ? "_fault" : "_clean"); });

// ---------------------------------------------------------------------------
// --trace: every access the bus saw, from power-on to the end of the run.

TEST(RunnerTrace, WritesEveryBusAccessOfTheRunInOrder) {
    TempFiles files;
    const std::string trace = files.path("trace.txt");
    // What the bus tells its observers, from the end of the boot on, against
    // the trace's lines.
    std::vector<sim::Access> seen;
    sim::Time bootEnd = 0;
    runner::RunHooks hooks;
    hooks.booted = [&](host::System& system) {
        bootEnd = system.now();
        system.board().bus.addObserver([&seen](const sim::Access& a) { seen.push_back(a); });
    };
    const Ran r = runRunner({"--dmx", "1:" + Data + "/every_script.txt", "--dmx-slots", "1:4", "--trace", trace}, hooks);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(seen.size(), 100u);

    std::ifstream in(trace);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "# time_ns dir size address value owner");
    std::vector<sim::Access> traced;
    std::vector<std::string> owners;
    size_t beforeBootEnd = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, dir, address, value, owner;
        unsigned size = 0;
        ASSERT_TRUE(words >> time >> dir >> size >> address >> value >> owner) << line;
        const size_t dot = time.find('.');
        ASSERT_EQ(time.size() - dot, 4u) << line;
        sim::Access a{};
        a.time = std::stoull(time.substr(0, dot)) * 1000 + std::stoull(time.substr(dot + 1));
        ASSERT_TRUE(dir == "R" || dir == "W") << line;
        a.write = dir == "W";
        a.size = uint8_t(size);
        a.address = uint32_t(std::stoul(address, nullptr, 16));
        a.value = uint32_t(std::stoul(value, nullptr, 16));
        if (a.time < bootEnd) {
            ++beforeBootEnd;
            continue;
        }
        traced.push_back(a);
        owners.push_back(owner);
    }
    EXPECT_GT(beforeBootEnd, 1000u) << "the boot's accesses are traced too";
    ASSERT_EQ(traced.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(traced[i].time, seen[i].time) << "access " << i;
        ASSERT_EQ(traced[i], seen[i]) << "access " << i << " at " << seen[i].time << " ps";
    }
    // The application's start-up of the port, as its register writes reach
    // USART1: among them the footprint's end, slot 5, in the PDC's counter.
    EXPECT_NE(std::find(owners.begin(), owners.end(), "USART1"), owners.end());
}

}  // namespace
