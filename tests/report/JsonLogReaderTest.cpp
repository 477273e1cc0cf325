#include "JsonLogLine.h"
#include "JsonLogReader.h"
#include "RunSummary.h"

#include <gtest/gtest.h>

using namespace zephyrscope;
using namespace zephyrscope::report;

namespace {

constexpr std::int64_t kStartMs = 1700000000000;

// A JSON Lines log written by the program's own formatter.
class JsonLogText {
public:
    void tick(std::int64_t wallMs, const char* state, std::optional<double> latencyMs = std::nullopt)
    {
        SampleLine s;
        s.utcTime = {wallMs / 1000, static_cast<std::int32_t>(wallMs % 1000)};
        s.stateName = state;
        s.protocol = "RTSPT";
        s.bitRate = 400000;
        NetworkFigures f;
        f.sourceProtocol = "RTSPT";
        f.liveLatencyMs = latencyMs;
        std::string line;
        FormatJsonTick(s, f, line);
        text += line;
    }
    void event(JsonLogEvent e)
    {
        std::string line;
        FormatJsonEvent(e, line);
        text += line;
    }
    void opened(std::int64_t wallMs, const std::string& name)
    {
        JsonLogEvent e;
        e.kind = JsonLogEventKind::Opened;
        e.wallMs = wallMs;
        e.url = "rtsp://u:p@127.0.0.1/" + name;
        e.name = name;
        e.durationString = "00:10";
        e.width = 320;
        e.height = 240;
        event(e);
    }
    void firstFrame(std::int64_t wallMs, std::int64_t startupMs)
    {
        JsonLogEvent e;
        e.kind = JsonLogEventKind::FirstFrame;
        e.wallMs = wallMs;
        e.startupMs = startupMs;
        event(e);
    }
    void stall(std::int64_t startMs, std::int64_t lengthMs)
    {
        JsonLogEvent e;
        e.kind = JsonLogEventKind::StallStarted;
        e.wallMs = startMs;
        e.stallCount = 1;
        event(e);
        e.kind = JsonLogEventKind::StallEnded;
        e.wallMs = startMs + lengthMs;
        e.stallMs = lengthMs;
        event(e);
    }
    std::string text;
};

} // namespace

TEST(JsonLogReader, StartUpStallsAndLatencyComeFromTheEventsToTheMillisecond)
{
    JsonLogText log;
    log.tick(kStartMs, "Transitioning");
    log.opened(kStartMs + 100, "cam");
    log.tick(kStartMs + 500, "Buffering");
    log.firstFrame(kStartMs + 1117, 1117);
    log.tick(kStartMs + 1000, "Buffering");
    const double latencies[] = {2000, 2010, 2020, 2030, 2040, 2050, 2060, 2070, 2080, 2500};
    std::int64_t t = kStartMs + 1500;
    for (const double latency : latencies) {
        log.tick(t, "Playing", latency);
        t += 500;
    }
    log.stall(t, 1234);
    log.tick(t + 250, "Buffering", 2600);
    log.tick(t + 1500, "Playing", 2100);
    log.opened(t + 2000, "file");
    log.tick(t + 2000, "Transitioning");
    log.firstFrame(t + 2090, 90);
    log.tick(t + 2500, "Playing");

    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.media.size(), 2u);
    EXPECT_EQ(parsed.media[0].url, "rtsp://u:***@127.0.0.1/cam");
    EXPECT_EQ(parsed.media[0].width, 320);
    EXPECT_EQ(parsed.media[0].durationString, "00:10");
    ASSERT_EQ(parsed.samples.size(), 17u);
    EXPECT_DOUBLE_EQ(parsed.samples[3].utc(), (kStartMs + 1500) / 1000.0);

    const RunSummary summary = Summarize(parsed);
    ASSERT_EQ(summary.clips.size(), 2u);
    const Figures& cam = summary.clips[0].figures;
    ASSERT_TRUE(cam.firstFrameMs);
    EXPECT_EQ(*cam.firstFrameMs, 1117);
    EXPECT_DOUBLE_EQ(*cam.startupSeconds, 1.117);
    EXPECT_EQ(cam.stalls, 1);
    EXPECT_EQ(cam.stallMs, std::vector<std::int64_t> {1234});
    EXPECT_NEAR(cam.stallSeconds, 1.234, 1e-9);
    ASSERT_TRUE(cam.latency);
    EXPECT_EQ(cam.latency->samples, 12u);
    EXPECT_DOUBLE_EQ(cam.latency->p50, 2050.0);
    EXPECT_DOUBLE_EQ(cam.latency->p95, 2600.0); // rank ceil(0.95 * 12) = 12
    EXPECT_DOUBLE_EQ(cam.latency->max, 2600.0);
    EXPECT_NEAR(cam.latency->mean, (20860.0 + 2600 + 2100) / 12.0, 1e-9);

    const Figures& file = summary.clips[1].figures;
    EXPECT_EQ(*file.firstFrameMs, 90);
    EXPECT_FALSE(file.latency); // no wall clock: none, not 0
    EXPECT_EQ(file.stalls, 0);

    EXPECT_EQ(*summary.run.firstFrameMs, 1117);
    EXPECT_DOUBLE_EQ(*summary.run.startupSeconds, 1.117);
    EXPECT_EQ(summary.run.stallMs, std::vector<std::int64_t> {1234});
    EXPECT_EQ(summary.run.latency->samples, 12u);
}

TEST(JsonLogReader, LinesItCannotReadAreReportedAndTheRestKept)
{
    JsonLogText log;
    log.tick(kStartMs, "Playing", 100.0);
    log.text += "{\"schema\":\"zephyrscope.jsonlog/9\",\"type\":\"tick\"}\n";
    log.text += "not json\n";
    log.text += "{\"schema\":\"zephyrscope.jsonlog/1\",\"type\":\"tick\",\"wall_ms\":1}\n";
    log.tick(kStartMs + 500, "Playing", 120.0);
    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    ASSERT_EQ(parsed.problems.size(), 3u);
    EXPECT_EQ(parsed.problems[0].line, 2);
    EXPECT_EQ(parsed.problems[0].message, "schema 'zephyrscope.jsonlog/9' is not zephyrscope.jsonlog/1");
    EXPECT_EQ(parsed.problems[2].message, "a tick without every column");
    EXPECT_EQ(parsed.samples.size(), 2u);
    EXPECT_TRUE(JsonLogReader::looksLikeJsonLog("\n {\"schema\""));
    EXPECT_FALSE(JsonLogReader::looksLikeJsonLog("UTCTime\tTime\n"));
}

TEST(RunSummary, PercentileIsNearestRank)
{
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Percentile(values, 50), 5);
    EXPECT_EQ(Percentile(values, 95), 10);
    EXPECT_EQ(Percentile({7.0}, 95), 7);
}
