// The runner's line scripts in tests/dmx, played through the runner's DMX
// mode as a user plays them: what it prints, and what its VCD capture shows
// on the wire the port drives, decoded by the simulator's own RDM controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "images/dmx_app.h"
#include "images/dmx_script.h"
#include "platform/host/system.h"
#include "sim/dmx_line.h"
#include "sim/rdm_controller.h"
#include "support/temp_file.h"

namespace {

using Kind = sim::RdmReply::Kind;

const sim::RdmUid Own{0x4D4C, 0x12345678};

std::string scriptPath(const char* name) {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/') + 1) + name;
}

// What the VCD shows: the levels the port drove (-1 released), and the times
// the controller let go of the line (each the end of a request's last stop
// bit) and took it again.
struct Capture {
    std::vector<std::pair<sim::Time, int8_t>> port;
    std::vector<sim::Time> requestEnds, controllerTakes;
};

Capture readVcd(const std::string& path) {
    Capture c;
    std::ifstream in(path);
    std::string line;
    sim::Time t = 0;
    int8_t controller = 1;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line[0] == '#') t = sim::ns(std::stoull(line.substr(1)));
        if (line.size() != 2) continue;
        const int8_t v = line[0] == 'z' ? -1 : line[0] == '1' ? 1 : 0;
        if (line[1] == 'p') c.port.emplace_back(t, v);
        if (line[1] != 'c') continue;
        if (v < 0) c.requestEnds.push_back(t);
        if (controller < 0 && v >= 0) c.controllerTakes.push_back(t);
        controller = v;
    }
    return c;
}

// The port's side of the capture played into a fresh line, and what an RDM
// controller hears after each request.
std::vector<sim::RdmReply> repliesIn(const Capture& c) {
    sim::Clock clock;
    sim::DmxLine line(clock);
    sim::RdmController controller(clock, line);  // holds mark at its end
    for (auto [t, v] : c.port)
        clock.at(t, [&line, v = v] {
            if (v < 0)
                line.release(sim::DmxLine::End::Port);
            else
                line.drive(sim::DmxLine::End::Port, v == 1);
        });
    clock.advanceTo((c.port.empty() ? 0 : c.port.back().first) + sim::ms(10));
    std::vector<sim::RdmReply> replies;
    for (size_t i = 0; i < c.requestEnds.size(); ++i) {
        sim::RdmReply r = controller.decode(c.requestEnds[i]);
        // What the port sends once the controller has the line again answers
        // a later request.
        if (i < c.controllerTakes.size() && r.kind != Kind::None &&
            c.requestEnds[i] + r.turnaround >= c.controllerTakes[i])
            r = sim::RdmReply{};
        replies.push_back(r);
    }
    return replies;
}

struct RunnerRun {
    int status;
    std::string printed;
    std::vector<sim::RdmReply> replies;
};

RunnerRun play(const char* script, uint32_t firstSlot = 1, uint32_t slotCount = 16) {
    host::System system;
    EXPECT_TRUE(system.boot().completed);
    runner::DmxRunOptions o;
    o.port = 1;
    o.scriptPath = scriptPath(script);
    std::string error;
    EXPECT_TRUE(runner::loadDmxScript(o.scriptPath, &o.steps, &error)) << error;
    fixture::TempFile vcd(".vcd");
    o.vcdPath = vcd.path();
    o.firstSlot = firstSlot;
    o.slotCount = slotCount;
    o.rdm = true;
    o.uidManufacturer = Own.manufacturer;
    o.uidDevice = Own.device;
    ::testing::internal::CaptureStdout();
    RunnerRun r;
    r.status = runner::runDmx(system, o);
    r.printed = ::testing::internal::GetCapturedStdout();
    r.replies = repliesIn(readVcd(o.vcdPath));
    std::remove(o.vcdPath.c_str());
    return r;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        size_t begin = text.rfind('\n', at), end = text.find('\n', at);
        found.push_back(text.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1));
        at = end;
    }
    return found;
}

TEST(RunnerScripts, LineFaultsAreNeverDeliveredAndAnswersKeepE120Timing) {
    const RunnerRun r = play("runner_line_faults_script.txt");
    ASSERT_EQ(r.status, 0) << r.printed;
    // Only the good frames reach the page, each whole.
    std::vector<std::string> slots = linesWith(r.printed, "slots:");
    const char* shown[] = {"11", "11", "33", "55", "66", "77"};
    ASSERT_EQ(slots.size(), std::size(shown)) << r.printed;
    for (size_t i = 0; i < slots.size(); ++i) {
        std::string all;
        for (int k = 0; k < 16; ++k) all += std::string(" ") + shown[i];
        EXPECT_NE(slots[i].find("slots:" + all), std::string::npos) << slots[i];
    }
    EXPECT_NE(r.printed.find("6 frames accepted, 12 breaks, frame length 513, 6 errors"), std::string::npos)
        << "2 + 2 for the two framing errors, 1 for the short packet, 1 for the first frame of a new length";

    // The GET with 1 ms between its slots, then the DISC_MUTE answered at once.
    EXPECT_EQ(linesWith(r.printed, "event 5 ").size(), 1u);
    EXPECT_NE(r.printed.find("ACK_TIMER sent request cc 0x20 pid 0x0060"), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("pid 0x0002 from 7FF0:00000001 to 4D4C:12345678 tn 5 sub 0 pdl 0; muted (register 14 = "
                             "1), answered with the mute response"),
              std::string::npos)
        << r.printed;
    ASSERT_EQ(r.replies.size(), 2u);
    const sim::RdmReply& ackTimer = r.replies[0];
    ASSERT_EQ(ackTimer.kind, Kind::Response);
    EXPECT_TRUE(ackTimer.checksumOk);
    EXPECT_EQ(ackTimer.responseType, sim::rdm::AckTimer);
    const sim::RdmReply& mute = r.replies[1];
    ASSERT_EQ(mute.kind, Kind::Response);
    EXPECT_TRUE(mute.checksumOk);
    EXPECT_EQ(mute.commandClass, sim::rdm::DiscoveryResponse);
    for (const sim::RdmReply& a : r.replies) {
        EXPECT_GE(a.turnaround, sim::us(176)) << "E1.20: no break sooner";
        EXPECT_LE(a.turnaround, sim::ms(2));
    }
}

TEST(RunnerScripts, FullDiscoveryRunsEndToEnd) {
    const RunnerRun r = play("runner_discovery_script.txt");
    ASSERT_EQ(r.status, 0) << r.printed;
    EXPECT_NE(r.printed.find("event 6 mode 4 packet 4 phase 3 errors 0 code 0 request cc 0x10 pid 0x0003 from "
                             "7FF0:00000001 to FFFF:FFFFFFFF tn 0 sub 0 pdl 0; unmuted (register 14 = 0)\n"),
              std::string::npos)
        << r.printed;
    EXPECT_EQ(linesWith(r.printed, "event 4 ").size(), 1u) << "DISC_UNIQUE_BRANCH never reaches the application";
    EXPECT_EQ(linesWith(r.printed, "event 5 ").size(), 0u) << "the DISC_MUTE was answered in time";

    ASSERT_EQ(r.replies.size(), 4u);
    EXPECT_EQ(r.replies[0].kind, Kind::None) << "a broadcast gets no answer";
    ASSERT_EQ(r.replies[1].kind, Kind::Discovery);
    EXPECT_EQ(r.replies[1].discovered, Own);
    const sim::RdmReply& mute = r.replies[2];
    ASSERT_EQ(mute.kind, Kind::Response);
    EXPECT_TRUE(mute.checksumOk);
    EXPECT_EQ(mute.messageLength, 26);
    EXPECT_EQ(mute.destination, (sim::RdmUid{0x7FF0, 0x00000001}));
    EXPECT_EQ(mute.source, Own);
    EXPECT_EQ(mute.transaction, 2);
    EXPECT_EQ(mute.responseType, sim::rdm::Ack);
    EXPECT_EQ(mute.commandClass, sim::rdm::DiscoveryResponse);
    EXPECT_EQ(mute.parameterId, sim::rdm::DiscMute);
    EXPECT_EQ(mute.data, (std::vector<uint8_t>{0x00, 0x00})) << "control field";
    EXPECT_GE(mute.turnaround, sim::us(176));
    EXPECT_EQ(r.replies[3].kind, Kind::None) << "muted: the second branch hears silence";
}

}  // namespace
