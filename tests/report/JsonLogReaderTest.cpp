#include "JsonLogReader.h"
#include "JsonLogText.h"
#include "JsonReport.h"
#include "RunSummary.h"
#include "TextReport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zephyrscope;
using namespace zephyrscope::report;
using zephyrscope::testing::JsonLogText;
using zephyrscope::testing::kStartMs;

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

TEST(JsonLogReader, AStallRunsFromThePictureStoppingToItsFirstNewFrame)
{
    JsonLogText log;
    log.opened(kStartMs, "srt");
    log.tick(kStartMs + 500, "Playing");
    // Detected a second after the picture stopped; the picture moved 170 ms after the state said Playing.
    log.timedStall(kStartMs + 2040, kStartMs + 1040, kStartMs + 2600, kStartMs + 2770);
    log.tick(kStartMs + 3000, "Playing");

    const RunSummary summary = Summarize(JsonLogReader::fromText(log.text));
    ASSERT_EQ(summary.clips.size(), 1u);
    const Figures& f = summary.clips[0].figures;
    EXPECT_EQ(f.stallMs, std::vector<std::int64_t> {1730});
    ASSERT_EQ(f.stallPeriods.size(), 1u);
    EXPECT_DOUBLE_EQ(f.stallPeriods[0].begin, (kStartMs + 1040) / 1000.0);
    EXPECT_DOUBLE_EQ(f.stallPeriods[0].end, (kStartMs + 2770) / 1000.0);
}

TEST(JsonLogReader, TransportStreamErrorsArePerEntryAndTheRunAddsThemUp)
{
    const auto counts = [](std::uint64_t continuity, std::uint64_t pat, std::uint64_t pid) {
        TsErrorCounts c;
        c.continuity = continuity;
        c.pat = pat;
        c.pid = pid;
        return c;
    };
    JsonLogText log;
    log.opened(kStartMs, "udp");
    log.tick(kStartMs, "Buffering"); // no transport stream seen yet
    log.tick(kStartMs + 500, "Playing", std::nullopt, counts(0, 0, 0));
    log.tick(kStartMs + 1000, "Playing", std::nullopt, counts(3, 0, 0));
    log.tick(kStartMs + 1500, "Playing", std::nullopt, counts(3, 0, 0));
    log.tick(kStartMs + 2000, "Playing", std::nullopt, counts(5, 1, 0));
    log.ended(kStartMs + 2100);
    // The next entry's first ticks, before its media is open, count from 0 again
    // and are its own, though none of them fell.
    log.tick(kStartMs + 2500, "Transitioning", std::nullopt, counts(6, 1, 0));
    log.opened(kStartMs + 2600, "rtp");
    log.tick(kStartMs + 3000, "Playing", std::nullopt, counts(6, 1, 2));
    log.ended(kStartMs + 3100);
    log.tick(kStartMs + 3500, "Transitioning");
    log.opened(kStartMs + 3600, "file");
    log.tick(kStartMs + 4000, "Playing");

    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.samples.size(), 9u);
    EXPECT_FALSE(parsed.samples[0].tsErrors);
    ASSERT_TRUE(parsed.samples[4].tsErrors);
    EXPECT_EQ(*parsed.samples[4].tsErrors, counts(5, 1, 0));

    const RunSummary summary = Summarize(parsed);
    ASSERT_EQ(summary.clips.size(), 3u);
    const Figures& udp = summary.clips[0].figures;
    ASSERT_TRUE(udp.tsErrors);
    EXPECT_EQ(*udp.tsErrors, counts(5, 1, 0));
    ASSERT_EQ(udp.tsErrorMarks.size(), 2u);
    EXPECT_DOUBLE_EQ(udp.tsErrorMarks[0].utc, (kStartMs + 1000) / 1000.0);
    EXPECT_EQ(udp.tsErrorMarks[0].added, counts(3, 0, 0));
    EXPECT_DOUBLE_EQ(udp.tsErrorMarks[1].utc, (kStartMs + 2000) / 1000.0);
    EXPECT_EQ(udp.tsErrorMarks[1].added, counts(2, 1, 0));

    const Figures& rtp = summary.clips[1].figures;
    EXPECT_EQ(*rtp.tsErrors, counts(6, 1, 2));
    ASSERT_EQ(rtp.tsErrorMarks.size(), 2u);
    EXPECT_DOUBLE_EQ(rtp.tsErrorMarks[0].utc, (kStartMs + 2500) / 1000.0);
    EXPECT_EQ(rtp.tsErrorMarks[0].added, counts(6, 1, 0));
    EXPECT_EQ(rtp.tsErrorMarks[1].added, counts(0, 0, 2));
    EXPECT_FALSE(summary.clips[2].figures.tsErrors); // no transport stream: nothing, not 0

    ASSERT_TRUE(summary.run.tsErrors);
    EXPECT_EQ(*summary.run.tsErrors, counts(11, 2, 2));
    EXPECT_EQ(summary.run.tsErrorMarks.size(), 4u);
}

// The figures beyond the columns come back as the figure table reads them, and
// the report sums up each row with a report label as the row says.
TEST(JsonLogReader, TableFiguresAreReadBackAndSummedUpAsTheirRowSays)
{
    JsonLogText log;
    log.opened(kStartMs, "hls");
    NetworkFigures hls;
    hls.sourceProtocol = "HLS";
    hls.bandWidth = 800000;
    log.tick(kStartMs + 500, "Playing", hls); // no segment yet: null, not 0
    for (const std::int64_t bytes : {30000, 50000}) {
        hls.segmentDownloadMs = 250.0;
        hls.segmentBytes = bytes;
        log.tick(kStartMs + 1000, "Playing", hls);
    }
    hls.sourceProtocol = "SRT"; // a protocol without segments... and with SRT's figures
    hls.srtRoundTripMs = 12.5;
    log.tick(kStartMs + 1500, "Playing", hls);
    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    ASSERT_EQ(parsed.samples.size(), 4u);
    EXPECT_FALSE(parsed.samples[0].network.segmentBytes);
    EXPECT_EQ(parsed.samples[2].network.segmentBytes, 50000);
    EXPECT_EQ(parsed.samples[2].network.segmentDownloadMs, 250.0);
    EXPECT_EQ(parsed.samples[3].network.srtRoundTripMs, 12.5);
    EXPECT_EQ(parsed.samples[3].protocol, "SRT");

    const RunSummary summary = Summarize(parsed);
    ASSERT_EQ(summary.clips.size(), 1u);
    const Figures& clip = summary.clips[0].figures;
    const auto row = std::find_if(clip.tableFigures.begin(), clip.tableFigures.end(), [](const auto& t) {
        return std::string_view(t.figure->jsonKey) == "segment_bytes";
    });
    ASSERT_NE(row, clip.tableFigures.end());
    ASSERT_TRUE(row->value);
    EXPECT_DOUBLE_EQ(*row->value, (30000 + 50000 + 50000) / 3.0); // the SRT tick had none
}

TEST(JsonLogReader, LinesItCannotReadAreReportedAndTheRestKept)
{
    JsonLogText log;
    log.tick(kStartMs, "Playing", 100.0);
    log.text += "{\"schema\":\"zephyrscope.jsonlog/9\",\"type\":\"tick\"}\n";
    log.text += "not json\n";
    log.text += "{\"schema\":\"zephyrscope.jsonlog/1\",\"type\":\"tick\",\"wall_ms\":1}\n";
    log.tick(kStartMs + 500, "Playing", 120.0);
    log.tick(kStartMs + 1000, "Playing", 120.0, TsErrorCounts {});
    const std::size_t counts = log.text.rfind("\"pid\":0");
    log.text.replace(counts, 7, "\"pid\":-1");
    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    ASSERT_EQ(parsed.problems.size(), 4u);
    EXPECT_EQ(parsed.problems[3].message, "a tick whose ts_errors are not six counts");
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

TEST(JsonLogReader, AMonitoredRunsOutagesAreCountedWithTheirTime)
{
    JsonLogText log;
    log.opened(kStartMs, "cam");
    log.tick(kStartMs + 500, "Playing");
    JsonLogEvent started;
    started.kind = JsonLogEventKind::OutageStarted;
    started.wallMs = kStartMs + 700;
    started.reason = "connection lost after 0.7 s of play: closed";
    log.event(started);
    JsonLogEvent ended;
    ended.kind = JsonLogEventKind::OutageEnded;
    ended.wallMs = kStartMs + 7900;
    ended.reason = started.reason;
    ended.sinceMs = started.wallMs;
    ended.outageMs = 7200;
    ended.resumed = true;
    log.event(ended);
    log.opened(kStartMs + 7800, "cam");
    log.tick(kStartMs + 8000, "Playing");
    started.wallMs = kStartMs + 8100;
    log.event(started);
    ended.wallMs = kStartMs + 9350;
    ended.outageMs = 1250;
    ended.resumed = false; // the run ended during it
    log.event(ended);

    const RunSummary summary = Summarize(JsonLogReader::fromText(log.text));
    ASSERT_TRUE(summary.outages.has_value());
    EXPECT_EQ(summary.outages->count, 2);
    EXPECT_DOUBLE_EQ(summary.outages->seconds, 8.45);
    EXPECT_EQ(summary.outages->longestMs, 7200);
    EXPECT_NE(FormatTextReport(summary, "run.jsonl").find("  Outages              2, 8.4 s in all, the longest 7.2 s\n"),
              std::string::npos)
        << FormatTextReport(summary, "run.jsonl");
    EXPECT_NE(FormatJsonReport(summary, "run.jsonl").find("\"outages\":{\"count\":2,\"seconds\":8.45,\"longest_ms\":7200}"),
              std::string::npos)
        << FormatJsonReport(summary, "run.jsonl");

    // A run that was not monitored has no outage figures at all, not zero of them.
    JsonLogText plain;
    plain.opened(kStartMs, "cam");
    plain.tick(kStartMs + 500, "Playing");
    const RunSummary unmonitored = Summarize(JsonLogReader::fromText(plain.text));
    EXPECT_FALSE(unmonitored.outages.has_value());
    EXPECT_NE(FormatJsonReport(unmonitored, "x").find("\"outages\":null"), std::string::npos);
}
