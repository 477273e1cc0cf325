#include "AdBreakTracker.h"
#include "FakeClock.h"
#include "FakePlayer.h"
#include "JsonLog.h"
#include "JsonLogLine.h"
#include "MemoryLog.h"
#include "PlayState.h"
#include "Protocol.h"
#include "RedactedUrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zephyrscope;
using namespace zephyrscope::testing;

namespace {

SampleLine rtspSample()
{
    SampleLine s;
    s.utcTime = {1700000000, 5};
    s.elapsed = 1.5;
    s.network.bufferingProgress = 100;
    s.network.bufferingCount = 1;
    s.network.bufferingTime = 5000;
    s.network.bitRate = 412345;
    s.network.bandWidth = 400000;
    s.fps = 25.0;
    s.network.encodedFrameRate = 25;
    s.network.framesSkipped = 2;
    s.network.receivedPackets = 300;
    s.network.lostPackets = 3;
    s.network.recoveredPackets = 1;
    s.network.receptionQuality = 99;
    s.network.protocol = protocolNamed("RTSPU");
    s.iFramerate = 24.5;
    s.stateName = "Playing";
    return s;
}

// The tick of sample s when the player's snapshot was f: f's protocol and
// figures, and s's columns where f has none of its own.
SampleLine tickOf(SampleLine s, const NetworkFigures& f)
{
    const NetworkFigures columns = s.network;
    s.network = f;
    for (auto field : {&NetworkFigures::bufferingProgress, &NetworkFigures::bufferingCount,
                       &NetworkFigures::bufferingTime, &NetworkFigures::bitRate, &NetworkFigures::bandWidth,
                       &NetworkFigures::maxBandwidth, &NetworkFigures::encodedFrameRate,
                       &NetworkFigures::framesSkipped, &NetworkFigures::receivedPackets,
                       &NetworkFigures::lostPackets, &NetworkFigures::recoveredPackets,
                       &NetworkFigures::receptionQuality})
        if (s.network.*field == 0)
            s.network.*field = columns.*field;
    return s;
}

TEST(JsonLogLine, TickHoldsEveryColumnByNameAndTheFiguresBeyondThem)
{
    NetworkFigures f;
    f.protocol = protocolNamed("RTSPU");
    f.liveLatencyMs = 2043.25;
    f.rtpJitterMs = 1.5;
    f.videoWidth = 320;
    f.videoHeight = 240;
    std::string line;
    FormatJsonTick(tickOf(rtspSample(), f), line);
    EXPECT_EQ(line,
              "{\"schema\":\"zephyrscope.jsonlog/1\",\"type\":\"tick\",\"wall_ms\":1700000000005,"
              "\"UTCTime\":1700000000.005,\"Time\":1.5000,\"Buf_Progress\":100,\"BufCount\":1,\"BufTime\":5000,"
              "\"Bit_Rate\":412345,\"BandWidth\":400000,\"Max_BandW\":0,\"Frame_Rate\":25.00,\"Rncode_Fr\":25,"
              "\"Fr_Skipped\":2,\"Received_Pkts\":300,\"Lost_Pkts\":3,\"Recover_Pkts\":1,\"Quality\":99,"
              "\"Protocol\":\"RTSPU\",\"IFramerate\":24.50,\"PlayerState\":\"Playing\",\"latency_ms\":2043.2,"
              "\"srt_rtt_ms\":null,\"srt_receiver_latency_ms\":null,\"srt_transport_latency_ms\":null,"
              "\"rtp_jitter_ms\":1.500,\"variant_bandwidth\":null,\"segment_download_ms\":null,"
              "\"segment_throughput_bps\":null,\"video_width\":320,\"video_height\":240,\"segment_bytes\":null,"
              "\"black_s\":0.000,\"freeze_s\":0.000,\"silence_s\":null,\"loudness_momentary_lufs\":null,\"loudness_shortterm_lufs\":null,\"loudness_integrated_lufs\":null,"
              "\"loudness_range_lu\":null,\"true_peak_dbtp\":null,\"av_offset_ms\":null,"
              "\"data_gaps\":null,\"data_gap_ms\":null,\"lost_estimate\":null,\"pcr_jitter_ms\":null,\"damaged_frames\":0,\"damaged_ms\":0,"
              "\"ts_errors\":null,\"webrtc\":null,\"splice_errors\":null,\"ad_break\":null}\n");
}

// Played for its transport alone: the picture's size is null, the columns
// (frames from the stream's access units) are written as ever.
TEST(JsonLogLine, TransportOnlyTickHasNoPictureSize)
{
    NetworkFigures f;
    f.protocol = protocolNamed("RTSPU");
    f.videoWidth = 320;
    f.videoHeight = 240;
    f.transportOnly = true;
    std::string line;
    FormatJsonTick(tickOf(rtspSample(), f), line);
    EXPECT_NE(line.find("\"video_width\":null,\"video_height\":null,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"damaged_frames\":null,\"damaged_ms\":null,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"Frame_Rate\":25.00,\"Rncode_Fr\":25,\"Fr_Skipped\":2,"), std::string::npos) << line;
}

TEST(JsonLogLine, AbsentFiguresAreNullAndSrtDelayHasItsOwnName)
{
    SampleLine s = rtspSample();
    NetworkFigures file;
    file.protocol = protocolNamed("File");
    std::string line;
    FormatJsonTick(tickOf(s, file), line);
    EXPECT_NE(line.find("\"latency_ms\":null,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"rtp_jitter_ms\":null,"), std::string::npos) << line;

    NetworkFigures srt;
    srt.protocol = protocolNamed("SRT");
    srt.srtRoundTripMs = 10.0;
    srt.srtReceiverLatencyMs = 120;
    FormatJsonTick(tickOf(s, srt), line);
    EXPECT_NE(line.find("\"latency_ms\":null,\"srt_rtt_ms\":10.000,\"srt_receiver_latency_ms\":120,"
                        "\"srt_transport_latency_ms\":125.000,"),
              std::string::npos)
        << line;

    NetworkFigures webrtc;
    webrtc.protocol = protocolNamed("WebRTC");
    webrtc.webrtcJitterMs = 17.8;
    webrtc.webrtcRoundTripMs = 12.25;
    webrtc.webrtcJitterBufferMs = 500;
    webrtc.webrtcNackCount = 102;
    webrtc.webrtcPliCount = 1;
    FormatJsonTick(tickOf(s, webrtc), line);
    EXPECT_NE(line.find(",\"webrtc\":{\"jitter_ms\":17.800,\"rtt_ms\":12.250,\"jitter_buffer_ms\":500,"
                        "\"nacks_sent\":102,\"plis_sent\":1},\"splice_errors\":null,\"ad_break\":null}\n"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"srt_rtt_ms\":null,"), std::string::npos) << line;

    NetworkFigures hls;
    hls.protocol = protocolNamed("HLS");
    hls.bandWidth = 800000;
    hls.segmentDownloadMs = 703.25;
    hls.segmentThroughputBps = 318749.4;
    hls.segmentBytes = 28012;
    FormatJsonTick(tickOf(s, hls), line);
    EXPECT_NE(line.find("\"variant_bandwidth\":800000,\"segment_download_ms\":703.2,"
                        "\"segment_throughput_bps\":318749,"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"video_height\":0,\"segment_bytes\":28012,\"black_s\":0.000,"), std::string::npos) << line;
    // MSS is as adaptive as HLS and DASH: its variant's bandwidth too.
    hls.protocol = protocolNamed("MSS");
    FormatJsonTick(tickOf(s, hls), line);
    EXPECT_NE(line.find("\"variant_bandwidth\":800000,"), std::string::npos) << line;

    // A transport stream's errors, each kind by its own name, once one was seen.
    NetworkFigures ts;
    ts.protocol = protocolNamed("UDP");
    ts.transportStream = true;
    ts.transportErrors = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    FormatJsonTick(tickOf(s, ts), line);
    EXPECT_NE(line.find("\"ts_errors\":{\"sync_loss\":1,\"sync_byte\":2,\"pat\":3,\"continuity_count\":4,"
                        "\"pmt\":5,\"pid\":6,\"transport_error\":7,\"crc\":8,\"pcr_repetition\":9,"
                        "\"pcr_discontinuity\":10,\"pcr_accuracy\":11,\"pts\":12,\"cat\":13},\"webrtc\":null,\"splice_errors\":null,\"ad_break\":null}\n"),
              std::string::npos)
        << line;
    ts.transportStream = false; // counts left over from nothing seen are not shown
    FormatJsonTick(tickOf(s, ts), line);
    EXPECT_NE(line.find("\"ts_errors\":null,"), std::string::npos) << line;
}

TEST(JsonLogLine, EventsCarryTheirTimeToTheMillisecondAndNoPassword)
{
    JsonLogEvent e;
    e.kind = JsonLogEventKind::Error;
    e.wallMs = 1700000000007;
    e.url = "rtsp://cam:s3cr@t@10.0.0.1:554/live";
    e.reason = "Could not \"connect\" to rtsp://cam:pw@10.0.0.1\n";
    std::string line;
    FormatJsonEvent(e, line);
    EXPECT_EQ(line, "{\"schema\":\"zephyrscope.jsonlog/1\",\"type\":\"event\",\"event\":\"error\","
                    "\"wall_ms\":1700000000007,\"time\":\"2023-11-14T22:13:20.007Z\","
                    "\"url\":\"rtsp://cam:***@10.0.0.1:554/live\",\"reason\":\"Could not \\\"connect\\\" to rtsp://cam:***@10.0.0.1\\n\"}\n");
}

// The report reads the events back by the names the writer gives them.
TEST(JsonLogLine, EveryEventNameReadsBackAsItsKind)
{
    for (int k = 0; k <= static_cast<int>(JsonLogEventKind::Splice); ++k) {
        const auto kind = static_cast<JsonLogEventKind>(k);
        EXPECT_EQ(JsonLogEventKindNamed(JsonLogEventName(kind)), kind) << JsonLogEventName(kind);
    }
    EXPECT_FALSE(JsonLogEventKindNamed("unknown"));
    EXPECT_FALSE(JsonLogEventKindNamed("Opened"));
}

TEST(JsonLogLine, MasksOnlyAPassword)
{
    EXPECT_EQ(RedactedText("http://u:p@h/x?a=b@c"), "http://u:***@h/x?a=b@c");
    EXPECT_EQ(RedactedText("http://user@h/x"), "http://user@h/x");
    EXPECT_EQ(RedactedText("http://h:80/x"), "http://h:80/x");
    EXPECT_EQ(RedactedText("/home/u:p@x/clip.mkv"), "/home/u:p@x/clip.mkv");
    EXPECT_EQ(RedactedText("srt://a:b@h:9000"), "srt://a:***@h:9000");
    EXPECT_EQ(RedactedText("Could not open 'rtsp://u:p@w@h/x' or http://v:q@g: refused"),
              "Could not open 'rtsp://u:***@h/x' or http://v:***@g: refused");
}

TEST(JsonLogLine, ControlCharactersAndStrayBytesAreEscapedAndUtf8Kept)
{
    std::string out;
    AppendJsonString(out, std::string("a\x01\tb\\", 5));
    EXPECT_EQ(out, "\"a\\u0001\\tb\\\\\"");
    out.clear();
    AppendJsonString(out, "caf\xc3\xa9 \xe9t\xe9");
    EXPECT_EQ(out, "\"caf\xc3\xa9 \\u00e9t\\u00e9\"");
}

class JsonLogTest : public ::testing::Test {
protected:
    JsonLogTest() { player.keepJournal = false; }

    // The "event" values written, in order.
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        for (const std::string& line : log.appends) {
            const std::size_t at = line.find("\"event\":\"");
            if (at != std::string::npos)
                names.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
        }
        return names;
    }
    std::string lineOf(const std::string& event) const
    {
        for (const std::string& line : log.appends)
            if (line.find("\"event\":\"" + event + "\"") != std::string::npos)
                return line;
        return "";
    }
    std::int64_t wallMs() const { return clock.wall.seconds * 1000 + clock.wall.milliseconds; }
    // The sample a tick takes now: the player's snapshot with its columns.
    SampleLine sampleNow()
    {
        NetworkFigures figures;
        player.snapshot(figures);
        return tickOf(rtspSample(), figures);
    }

    FakeClock clock;
    FakePlayer player;
    MemoryLog log;
    JsonLog json {clock, player, log};
};

TEST_F(JsonLogTest, StartUpAndStallsAreTimedFromWhereTheyHappen)
{
    player.media.sourceURL = "rtsp://u:pw@127.0.0.1/clip";
    player.media.name = "clip";
    player.media.durationString = "00:00";
    player.media.imageSourceWidth = 320;
    player.media.imageSourceHeight = 240;
    const std::int64_t start = wallMs();
    json.playStateChanged(kPlayStateTransitioning);
    clock.advance(120);
    json.mediaOpened();
    json.playStateChanged(kPlayStateBuffering); // start-up, not a stall
    clock.advance(1000);
    player.net.firstFrameWallMs = start + 1117; // the sink saw it before the state said so
    // The player's start-up runs from the open requested, on the monotonic clock,
    // 30 ms before the Transitioning event reached the log.
    player.net.startupMs = 1147;
    json.playStateChanged(kPlayStatePlaying);
    clock.advance(3000);
    json.tick(sampleNow());
    // Audio alone: the player's stall timing has no frames to go by, so the stall
    // is the play state's.
    player.net.stallsTimed = 1;
    player.net.stallSinceWallMs = wallMs();
    json.playStateChanged(kPlayStateBuffering);
    clock.advance(1234);
    player.net.stallResumedWallMs = wallMs();
    json.playStateChanged(kPlayStatePlaying);
    clock.advance(500);
    json.playStateChanged(kPlayStateMediaEnded);

    EXPECT_EQ(events(), (std::vector<std::string> {"opened", "first_frame", "stall_started", "stall_ended", "ended"}));
    EXPECT_NE(lineOf("opened").find("\"url\":\"rtsp://u:***@127.0.0.1/clip\",\"name\":\"clip\",\"duration_s\":null,\"duration_string\":\"00:00\","
                                    "\"width\":320,\"height\":240}"),
              std::string::npos)
        << lineOf("opened");
    EXPECT_NE(lineOf("first_frame").find("\"wall_ms\":" + std::to_string(start + 1117)), std::string::npos);
    // The start-up the metrics endpoint serves, not the wall-clock time since the event.
    EXPECT_NE(lineOf("first_frame").find("\"startup_ms\":1147}"), std::string::npos) << lineOf("first_frame");
    EXPECT_NE(lineOf("stall_started").find("\"stall_count\":1,\"since_wall_ms\":" + std::to_string(start + 4120) + "}"),
              std::string::npos)
        << lineOf("stall_started");
    EXPECT_NE(lineOf("stall_ended").find("\"stall_ms\":1234,"), std::string::npos) << lineOf("stall_ended");
    EXPECT_NE(lineOf("ended").find("\"how\":\"played\""), std::string::npos);
    // The first frame is written once, though seen again at the tick.
    EXPECT_EQ(log.appends.size(), 6u);
}

TEST_F(JsonLogTest, AnErrorEndsTheEntryAndAnOpenStallWithIt)
{
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    player.net.stallsTimed = 1;
    player.net.stallSinceWallMs = wallMs();
    json.playStateChanged(kPlayStateBuffering);
    clock.advance(700);
    json.mediaError("http://a:b@h/x.mp4", "no data for 30 s");
    EXPECT_EQ(events(), (std::vector<std::string> {"stall_started", "error", "stall_ended", "ended"}));
    EXPECT_NE(lineOf("stall_ended").find("\"stall_ms\":700,"), std::string::npos);
    EXPECT_NE(lineOf("ended").find("\"url\":\"http://a:***@h/x.mp4\",\"how\":\"failed\""), std::string::npos)
        << lineOf("ended");
    json.runEnded(); // nothing left to end
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(JsonLogTest, StallsCarryWhenThePictureStoppedAndMovedAgain)
{
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    clock.advance(5000);
    const std::int64_t detected = wallMs();
    // The player saw the picture stop 1.04 s before the state said Buffering.
    player.net.stallsTimed = 1;
    player.net.stallSinceWallMs = detected - 1040;
    json.playStateChanged(kPlayStateBuffering);
    clock.advance(600);
    const std::int64_t over = wallMs();
    json.playStateChanged(kPlayStatePlaying);
    json.tick(sampleNow());
    // The state plays again before the first new frame is shown: no end yet.
    EXPECT_EQ(events(), (std::vector<std::string> {"stall_started"}));
    player.net.stallResumedWallMs = over + 130;
    clock.advance(500);
    json.tick(sampleNow());
    EXPECT_EQ(events(), (std::vector<std::string> {"stall_started", "stall_ended"}));
    EXPECT_NE(lineOf("stall_started").find("\"wall_ms\":" + std::to_string(detected)), std::string::npos);
    EXPECT_NE(lineOf("stall_started").find("\"since_wall_ms\":" + std::to_string(detected - 1040) + "}"),
              std::string::npos)
        << lineOf("stall_started");
    // It ended when the picture moved, not when the state said Playing.
    EXPECT_NE(lineOf("stall_ended").find("\"wall_ms\":" + std::to_string(over + 130)), std::string::npos);
    EXPECT_NE(lineOf("stall_ended").find("\"stall_ms\":1770,\"since_wall_ms\":" + std::to_string(detected - 1040)
                                         + ",\"resumed_wall_ms\":" + std::to_string(over + 130) + "}"),
              std::string::npos)
        << lineOf("stall_ended");

    // A stall whose picture never moves again before the entry ends lasts to the end.
    clock.advance(2000);
    player.net.stallsTimed = 2;
    player.net.stallSinceWallMs = wallMs() - 700;
    player.net.stallResumedWallMs = 0;
    json.playStateChanged(kPlayStateBuffering);
    clock.advance(300);
    json.playStateChanged(kPlayStatePlaying);
    clock.advance(200);
    json.playStateChanged(kPlayStateMediaEnded);
    EXPECT_EQ(events(), (std::vector<std::string> {"stall_started", "stall_ended", "stall_started", "stall_ended",
                                                   "ended"}));
    const std::string second = log.appends[log.appends.size() - 2];
    EXPECT_NE(second.find("\"wall_ms\":" + std::to_string(wallMs()) + ","), std::string::npos) << second;
    EXPECT_NE(second.find("\"stall_ms\":1200,"), std::string::npos) << second;
    EXPECT_NE(second.find("\"resumed_wall_ms\":null}"), std::string::npos) << second;
}

TEST_F(JsonLogTest, AStallAgainBeforeThePictureMovedEndsTheFirstWhereTheNextBegins)
{
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    player.net.stallsTimed = 1;
    player.net.stallSinceWallMs = wallMs() - 500;
    json.playStateChanged(kPlayStateBuffering);
    clock.advance(400);
    const std::int64_t over = wallMs();
    json.playStateChanged(kPlayStatePlaying);
    clock.advance(1000);
    // No frame came: the player dates the second stall from the same missing
    // frame, so the first ends where the second begins and the standstill is
    // counted once.
    player.net.stallsTimed = 2;
    json.playStateChanged(kPlayStateBuffering);
    EXPECT_EQ(events(), (std::vector<std::string> {"stall_started", "stall_ended", "stall_started"}));
    EXPECT_NE(lineOf("stall_ended").find("\"wall_ms\":" + std::to_string(over - 900) + ","), std::string::npos)
        << lineOf("stall_ended");
    EXPECT_NE(lineOf("stall_ended").find("\"stall_ms\":0,"), std::string::npos) << lineOf("stall_ended");
    EXPECT_NE(lineOf("stall_ended").find("\"resumed_wall_ms\":null}"), std::string::npos);
}

TEST_F(JsonLogTest, AVariantSwitchIsWrittenOncePerChange)
{
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    player.net.protocol = protocolNamed("HLS");
    player.net.bandWidth = 400000;
    json.tick(sampleNow());
    json.tick(sampleNow());
    player.net.bandWidth = 1200000;
    player.net.videoWidth = 1280;
    player.net.videoHeight = 720;
    json.tick(sampleNow());
    json.tick(sampleNow());
    EXPECT_EQ(events(), (std::vector<std::string> {"variant_switched"}));
    EXPECT_NE(lineOf("variant_switched")
                  .find("\"from_bandwidth\":400000,\"to_bandwidth\":1200000,\"width\":1280,\"height\":720}"),
              std::string::npos)
        << lineOf("variant_switched");
    json.runEnded();
    EXPECT_NE(lineOf("ended").find("\"how\":\"stopped\""), std::string::npos);
}

TEST_F(JsonLogTest, AFrameOfTheEntryBeforeIsNotThisOnesFirst)
{
    player.net.firstFrameWallMs = wallMs() - 1;
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    json.tick(sampleNow());
    EXPECT_TRUE(events().empty());
}

} // namespace

// Each black, frozen or silent stretch the player found is written once as it
// starts (when it began, and how long it had lasted when found) and once as it
// ends (its whole length); one still open when the entry ends, where it reached.
TEST_F(JsonLogTest, ContentStretchesAreWrittenOnceWithTheirLengths)
{
    const std::int64_t start = wallMs();
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    ContentStretch black;
    black.kind = ContentKind::Black;
    black.startWallMs = start + 2000;
    black.foundAfterMs = 520;
    black.startMediaUs = 2000000;
    black.endMediaUs = 2520000;
    player.net.contentStretches = {black};
    clock.advance(3000);
    json.tick(sampleNow());
    json.tick(sampleNow());
    player.net.contentStretches[0].endWallMs = start + 4000;
    player.net.contentStretches[0].endMediaUs = 4000000;
    ContentStretch silence;
    silence.kind = ContentKind::Silence;
    silence.startWallMs = start + 5000;
    silence.foundAfterMs = 500;
    silence.startMediaUs = 5000000;
    silence.endMediaUs = 5730000;
    player.net.contentStretches.push_back(silence);
    clock.advance(3000);
    json.tick(sampleNow());
    json.playStateChanged(kPlayStateStopped);

    EXPECT_EQ(events(), (std::vector<std::string> {"black_started", "black_ended", "silence_started", "silence_ended",
                                                    "ended"}));
    EXPECT_NE(lineOf("black_started").find("\"wall_ms\":" + std::to_string(start + 2000)), std::string::npos);
    EXPECT_NE(lineOf("black_started").find("\"duration_ms\":520}"), std::string::npos) << lineOf("black_started");
    EXPECT_NE(lineOf("black_ended").find("\"wall_ms\":" + std::to_string(start + 4000)), std::string::npos);
    EXPECT_NE(lineOf("black_ended").find("\"duration_ms\":2000,\"since_wall_ms\":" + std::to_string(start + 2000) + "}"),
              std::string::npos)
        << lineOf("black_ended");
    // Cut short by the stop: it lasted as far as its last block reached.
    EXPECT_NE(lineOf("silence_ended").find("\"duration_ms\":730,"), std::string::npos) << lineOf("silence_ended");
}

// A stretch of damaged pictures is written as the others are, under its own names.
TEST_F(JsonLogTest, DamagedStretchIsWrittenAsDamageStartedAndEnded)
{
    const std::int64_t start = wallMs();
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    ContentStretch damage;
    damage.kind = ContentKind::Damage;
    damage.startWallMs = start + 1000;
    damage.foundAfterMs = 40;
    damage.startMediaUs = 1000000;
    damage.endMediaUs = 1040000;
    player.net.contentStretches = {damage};
    clock.advance(2000);
    json.tick(sampleNow());
    player.net.contentStretches[0].endWallMs = start + 1880;
    player.net.contentStretches[0].endMediaUs = 1880000;
    json.tick(sampleNow());

    EXPECT_EQ(events(), (std::vector<std::string> {"damage_started", "damage_ended"}));
    EXPECT_NE(lineOf("damage_started").find("\"duration_ms\":40}"), std::string::npos) << lineOf("damage_started");
    EXPECT_NE(lineOf("damage_ended").find("\"duration_ms\":880,\"since_wall_ms\":" + std::to_string(start + 1000) + "}"),
              std::string::npos)
        << lineOf("damage_ended");
}

TEST_F(JsonLogTest, OutagesAreEventsAndAChannelIsInEveryLine)
{
    json.setChannel("studio-1");
    json.playStateChanged(kPlayStateTransitioning);
    json.playStateChanged(kPlayStatePlaying);
    json.mediaError("rtsp://u:pw@h/x", "connection lost after 3.0 s of play: closed");
    Outage outage {"connection lost after 3.0 s of play: rtsp://u:pw@h/x closed", wallMs(), 0};
    json.outageStarted(outage);
    clock.advance(5250);
    outage.durationMs = 5250;
    json.outageEnded(outage, true);
    json.tick(sampleNow());
    outage.durationMs = 800;
    json.outageEnded(outage, false);
    EXPECT_EQ(events(), (std::vector<std::string> {"error", "ended", "outage_started", "outage_ended",
                                                   "outage_ended"}));
    for (const std::string& line : log.appends)
        EXPECT_EQ(line.find("{\"schema\":\"zephyrscope.jsonlog/1\",\"type\":\""), 0u) << line;
    for (const std::string& line : log.appends)
        EXPECT_NE(line.find("\",\"channel\":\"studio-1\","), std::string::npos) << line;
    EXPECT_NE(lineOf("outage_started").find("\"reason\":\"connection lost after 3.0 s of play: rtsp://u:***@h/x closed\"}"),
              std::string::npos)
        << lineOf("outage_started");
    const std::string ended = lineOf("outage_ended");
    EXPECT_NE(ended.find("\"duration_ms\":5250,\"since_wall_ms\":1700000000000,\"resumed\":true}"), std::string::npos)
        << ended;
    EXPECT_NE(log.appends.back().find("\"duration_ms\":800,"), std::string::npos);
    EXPECT_NE(log.appends.back().find("\"resumed\":false}"), std::string::npos);
}

// A splice's fields by SCTE-35's names, null where the command does not say;
// the tick says whether a break is on once splices are looked for.
TEST(JsonLogLine, SpliceEventAndTickFields)
{
    SpliceCommand c;
    c.command = SpliceCommandType::SpliceInsert;
    c.eventId = 1001;
    c.outOfNetwork = true;
    c.durationMs = 30000;
    c.spliceWallMs = 1765000002000;
    c.prerollMs = 1000;
    std::string line;
    JsonLogEvent event;
    event.kind = JsonLogEventKind::Splice;
    event.wallMs = 1765000001000;
    event.splice = c;
    FormatJsonEvent(event, line);
    EXPECT_NE(line.find("\"event\":\"splice\",\"wall_ms\":1765000001000,\"time\":\"2025-12-06T05:46:41.000Z\","
                        "\"event_id\":1001,\"command\":\"splice_insert\",\"out_of_network\":true,"
                        "\"duration_ms\":30000,\"splice_wall_ms\":1765000002000,\"preroll_ms\":1000,\"source\":\"ts\"}\n"),
              std::string::npos)
        << line;
    event.wallMs = 0;
    event.splice = SpliceCommand {};
    FormatJsonEvent(event, line);
    EXPECT_NE(line.find("\"event_id\":null,\"command\":\"splice_null\",\"out_of_network\":null,\"duration_ms\":null,"
                        "\"splice_wall_ms\":null,\"preroll_ms\":null,\"source\":\"ts\"}"),
              std::string::npos)
        << line;
    SampleLine sample;
    sample.network.splices.watched = true;
    sample.network.splices.errors = 3;
    sample.network.splices.adBreak = true;
    FormatJsonTick(sample, line);
    EXPECT_NE(line.find(",\"splice_errors\":3,\"ad_break\":true}\n"), std::string::npos) << line;
}

// A break is on from its splice point for its duration, or until the command
// back in for the same event; a command for another event leaves it alone.
TEST(AdBreakTracker, OnFromTheSplicePointUntilItsDurationOrTheCommandBackIn)
{
    const auto command = [](std::uint32_t id, bool out, std::int64_t atMs, std::optional<std::int64_t> durationMs) {
        SpliceCommand c;
        c.command = SpliceCommandType::SpliceInsert;
        c.eventId = id;
        c.outOfNetwork = out;
        c.spliceWallMs = atMs;
        c.durationMs = durationMs;
        return c;
    };
    AdBreakTracker tracker;
    tracker.heard(command(1, true, 2000, 3000), 1000);
    EXPECT_FALSE(tracker.on(1999));
    EXPECT_TRUE(tracker.on(2000));
    EXPECT_TRUE(tracker.on(4999));
    EXPECT_FALSE(tracker.on(5000));
    tracker.heard(command(2, true, 10000, std::nullopt), 9000);
    tracker.heard(command(3, false, 11000, std::nullopt), 9500);
    EXPECT_TRUE(tracker.on(12000));
    tracker.heard(command(2, false, 13000, std::nullopt), 12500);
    EXPECT_TRUE(tracker.on(12999));
    EXPECT_FALSE(tracker.on(13000));
}
