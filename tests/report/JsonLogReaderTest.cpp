#include "JsonLogReader.h"
#include "JsonLogText.h"
#include "JsonReport.h"
#include "P1203Input.h"
#include "Protocol.h"
#include "RunSummary.h"
#include "TextReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    hls.protocol = protocolNamed("HLS");
    hls.bandWidth = 800000;
    log.tick(kStartMs + 500, "Playing", hls); // no segment yet: null, not 0
    for (const std::int64_t bytes : {30000, 50000}) {
        hls.segmentDownloadMs = 250.0;
        hls.segmentBytes = bytes;
        log.tick(kStartMs + 1000, "Playing", hls);
    }
    hls.protocol = protocolNamed("SRT"); // a protocol without segments... and with SRT's figures
    hls.srtRoundTripMs = 12.5;
    log.tick(kStartMs + 1500, "Playing", hls);
    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    ASSERT_EQ(parsed.samples.size(), 4u);
    EXPECT_FALSE(parsed.samples[0].network.segmentBytes);
    EXPECT_EQ(parsed.samples[2].network.segmentBytes, 50000);
    EXPECT_EQ(parsed.samples[2].network.segmentDownloadMs, 250.0);
    EXPECT_EQ(parsed.samples[3].network.srtRoundTripMs, 12.5);
    EXPECT_EQ(columnOf(parsed.samples[3].network.protocol), "SRT");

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

// Five entries, each ending its own way: an HLS clip whose start is held 3 s and
// that stalls 2 s and switches down; one that fails before its picture; one that
// fails before its media opened; one that fails while playing; one left before
// its picture came.
TEST(JsonLogReader, EachEntryIsASessionInStandardTermsWithItsScoreAndItsP1203Input)
{
    JsonLogText log;
    log.tick(kStartMs, "Transitioning");
    log.opened(kStartMs + 100, "vod");
    log.tick(kStartMs + 500, "Buffering");
    log.firstFrame(kStartMs + 3000, 3000);
    NetworkFigures hls;
    hls.protocol = protocolNamed("HLS");
    hls.bandWidth = 2000000;
    hls.videoWidth = 1280;
    hls.videoHeight = 720;
    std::int64_t t = kStartMs + 3000;
    for (; t < kStartMs + 8000; t += 500)
        log.tick(t, "Playing", hls);
    log.timedStall(kStartMs + 8700, kStartMs + 8000, kStartMs + 10100, kStartMs + 10000);
    for (; t < kStartMs + 10000; t += 500)
        log.tick(t, "Buffering", hls);
    hls.bandWidth = 1000000;
    hls.videoWidth = 640;
    hls.videoHeight = 360;
    for (; t <= kStartMs + 12000; t += 500)
        log.tick(t, "Playing", hls);
    log.contentEnded("black_ended", kStartMs + 6000, 1500);
    log.contentEnded("freeze_ended", kStartMs + 11000, 700);
    log.ended(kStartMs + 12200);
    log.tick(kStartMs + 12500, "Stopped");

    log.opened(kStartMs + 13000, "dead");
    log.tick(kStartMs + 13500, "Buffering");
    log.ended(kStartMs + 14000, "failed");
    log.ended(kStartMs + 14500, "failed", "rtsp://127.0.0.1/gone");

    log.opened(kStartMs + 15000, "drop");
    log.firstFrame(kStartMs + 15400, 400);
    for (t = kStartMs + 15500; t <= kStartMs + 17000; t += 500)
        log.tick(t, "Playing");
    log.contentEnded("silence_ended", kStartMs + 16800, 1000);
    log.ended(kStartMs + 17100, "failed");

    log.opened(kStartMs + 18000, "quit");
    log.tick(kStartMs + 18500, "Buffering");
    log.ended(kStartMs + 19000, "stopped");

    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    EXPECT_TRUE(parsed.problems.empty());
    const RunSummary summary = Summarize(parsed);
    ASSERT_EQ(summary.clips.size(), 4u);

    const SessionMetrics& vod = summary.clips[0].figures.session;
    EXPECT_DOUBLE_EQ(vod.videoStartSeconds.value_or(0), 3.0);
    EXPECT_EQ(vod.videoStartFailures + vod.exitsBeforeVideoStart + vod.playbackFailures, 0);
    EXPECT_EQ(vod.rebufferingCount, 1);
    EXPECT_DOUBLE_EQ(vod.rebufferingSeconds, 2.0);
    EXPECT_DOUBLE_EQ(vod.rebufferingRatio, 2.0 / (7.5 + 2.0));
    EXPECT_EQ(vod.bitrateSwitchesUp, 0);
    EXPECT_EQ(vod.bitrateSwitchesDown, 1);
    // 5 s at 2 Mbit/s and 2.5 s at 1 Mbit/s, the declared bandwidths.
    EXPECT_NEAR(vod.averageBitRate.value_or(0), (5 * 2e6 + 2.5 * 1e6) / 7.5, 1e-6);
    EXPECT_DOUBLE_EQ(vod.blackSeconds, 1.5);
    EXPECT_DOUBLE_EQ(vod.frozenSeconds, 0.7);
    EXPECT_FALSE(vod.silentSeconds); // no audio measured: none, not 0
    QoeInputs expected {true, 3.0, 1, 2.0};
    expected.bitRateRatio = (5 * 2e6 + 2.5 * 1e6) / 7.5 / 2e6;
    expected.resolutionRatio = (5 + 2.5 * 0.25) / 7.5;
    EXPECT_NEAR(vod.inputs.bitRateRatio, expected.bitRateRatio, 1e-12);
    EXPECT_NEAR(vod.inputs.resolutionRatio, expected.resolutionRatio, 1e-12);
    EXPECT_NEAR(vod.score.score, ScoreSession(expected).score, 1e-9);

    const SessionMetrics& dead = summary.clips[1].figures.session;
    EXPECT_EQ(dead.videoStartFailures, 1);
    EXPECT_FALSE(dead.videoStartSeconds);
    EXPECT_EQ(dead.score.score, 0.0);
    const SessionMetrics& drop = summary.clips[2].figures.session;
    EXPECT_EQ(drop.playbackFailures, 1);
    EXPECT_EQ(drop.videoStartFailures, 0);
    EXPECT_DOUBLE_EQ(drop.silentSeconds.value_or(-1), 1.0);
    EXPECT_DOUBLE_EQ(drop.score.score, ScoreSession({true, 0.4, 0, 0.0}).score);
    EXPECT_EQ(summary.clips[3].figures.session.exitsBeforeVideoStart, 1);

    const SessionMetrics& run = summary.run.session;
    EXPECT_EQ(run.sessions, 5u);
    EXPECT_EQ(run.videoStartFailures, 2); // "dead", and the entry that never opened
    EXPECT_EQ(run.exitsBeforeVideoStart, 1);
    EXPECT_EQ(run.playbackFailures, 1);
    EXPECT_DOUBLE_EQ(run.videoStartSeconds.value_or(0), (3.0 + 0.4) / 2);
    EXPECT_EQ(run.rebufferingCount, 1);
    EXPECT_DOUBLE_EQ(run.silentSeconds.value_or(-1), 1.0);
    EXPECT_NEAR(run.score.score, (vod.score.score + drop.score.score) / 5, 1e-9);

    // P.1203: the start-up as a stall at 0, then the 2-s stall 5 s into the play.
    const QJsonObject p1203 = QJsonDocument::fromJson(QByteArray::fromStdString(FormatP1203Input(parsed, summary, 0))).object();
    const QJsonArray stalling = p1203["I23"].toObject()["stalling"].toArray();
    ASSERT_EQ(stalling.size(), 2);
    EXPECT_EQ(stalling[0].toArray(), (QJsonArray {0, 3}));
    EXPECT_EQ(stalling[1].toArray(), (QJsonArray {5, 2}));
    const QJsonArray segments = p1203["I13"].toObject()["segments"].toArray();
    ASSERT_EQ(segments.size(), 8); // 5 s at the top, 2.5 s below: one segment a second at most
    EXPECT_EQ(segments[0].toObject()["bitrate"].toDouble(), 2000.0);
    EXPECT_EQ(segments[0].toObject()["res"].toString(), "1280x720");
    EXPECT_EQ(segments[5].toObject()["start"].toDouble(), 5.0);
    EXPECT_EQ(segments[5].toObject()["res"].toString(), "640x360");
    EXPECT_EQ(segments[7].toObject()["duration"].toDouble(), 0.5);
    EXPECT_EQ(p1203["IGen"].toObject()["displaySize"].toString(), "1920x1080");
    EXPECT_EQ(P1203InputPath("out/run.json", 1, 4), "out/run-2.json");
    EXPECT_EQ(P1203InputPath("run", 0, 1), "run");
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

TEST(JsonLogReader, ReadsSecondPriorityCountsAndOlderLogsWithTheFirstSixAlone)
{
    JsonLogText log;
    log.tick(kStartMs, "Playing", 100.0, TsErrorCounts {.pat = 1, .crc = 2});
    log.tick(kStartMs + 500, "Playing", 100.0, TsErrorCounts {.pat = 1, .crc = 2});
    // The second tick as a log written before the second priority was counted.
    const std::size_t from = log.text.rfind(",\"transport_error\"");
    log.text.erase(from, log.text.find('}', from) - from);
    const StatisticsLog parsed = JsonLogReader::fromText(log.text);
    EXPECT_TRUE(parsed.problems.empty());
    ASSERT_EQ(parsed.samples.size(), 2u);
    EXPECT_TRUE(parsed.samples[0].tsErrors == (TsErrorCounts {.pat = 1, .crc = 2}));
    EXPECT_TRUE(parsed.samples[1].tsErrors == (TsErrorCounts {.pat = 1}));
}

TEST(RunSummary, PercentileIsNearestRank)
{
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Percentile(values, 50), 5);
    EXPECT_EQ(Percentile(values, 95), 10);
    EXPECT_EQ(Percentile({7.0}, 95), 7);
}

// What the viewer got: the stretches' ended events give each one's length and
// place; the ticks give the entry's time silent and its integrated loudness,
// and a clip whose ticks had no sound has no silence at all.
TEST(JsonLogReader, ContentStretchesAndLoudnessPerClip)
{
    JsonLogText log;
    log.opened(kStartMs, "with sound");
    NetworkFigures f;
    f.protocol = protocolNamed("File");
    f.audioPlayed = true;
    f.silenceSeconds = 2.0;
    f.loudnessIntegratedLufs = -23.0;
    f.loudnessRangeLu = 0.5;
    log.tick(kStartMs + 500, "Playing", f);
    JsonLogEvent black;
    black.kind = JsonLogEventKind::BlackEnded;
    black.wallMs = kStartMs + 4000;
    black.durationMs = 2000;
    black.sinceMs = kStartMs + 2000;
    log.event(black);
    JsonLogEvent silence = black;
    silence.kind = JsonLogEventKind::SilenceEnded;
    silence.durationMs = 1980;
    log.event(silence);
    log.tick(kStartMs + 4500, "Playing", f);
    log.opened(kStartMs + 5000, "picture alone");
    NetworkFigures mute;
    mute.protocol = protocolNamed("File");
    log.tick(kStartMs + 5500, "Playing", mute);

    const RunSummary summary = Summarize(JsonLogReader::fromText(log.text));
    ASSERT_EQ(summary.clips.size(), 2u);
    const Figures& first = summary.clips[0].figures;
    EXPECT_EQ(first.black.lengthsMs, (std::vector<std::int64_t> {2000}));
    ASSERT_EQ(first.black.periods.size(), 1u);
    EXPECT_DOUBLE_EQ(first.black.periods[0].begin, (kStartMs + 2000) / 1000.0);
    EXPECT_EQ(first.silent.lengthsMs, (std::vector<std::int64_t> {1980}));
    EXPECT_TRUE(first.frozen.lengthsMs.empty());
    const auto value = [](const Figures& clip, std::string_view key) {
        for (const auto& t : clip.tableFigures)
            if (std::string_view(t.figure->jsonKey) == key)
                return t.value;
        return std::optional<double>();
    };
    EXPECT_EQ(value(first, "silence_s"), 2.0);
    EXPECT_EQ(value(first, "loudness_integrated_lufs"), -23.0);
    EXPECT_EQ(value(first, "loudness_range_lu"), 0.5);
    const Figures& second = summary.clips[1].figures;
    EXPECT_TRUE(second.black.lengthsMs.empty());
    EXPECT_FALSE(value(second, "silence_s")) << "no sound: not silent";
    EXPECT_FALSE(value(second, "loudness_integrated_lufs"));
}

// Damaged picture: its stretches' ended events give their lengths, the ticks
// the frames and time, and the session's score counts it as a stall of its length.
TEST(JsonLogReader, DamagedStretchesAndFramesPerClipCountInTheScore)
{
    JsonLogText log;
    log.opened(kStartMs, "lossy");
    NetworkFigures f;
    f.protocol = protocolNamed("UDP");
    f.startupMs = 500;
    log.tick(kStartMs + 500, "Playing", f);
    const double clean = Summarize(JsonLogReader::fromText(log.text)).clips[0].figures.session.score.score;
    f.damagedFrames = 22;
    f.damagedMs = 880;
    log.tick(kStartMs + 1000, "Playing", f);
    JsonLogEvent damage;
    damage.kind = JsonLogEventKind::DamageEnded;
    damage.wallMs = kStartMs + 1000;
    damage.durationMs = 880;
    damage.sinceMs = kStartMs + 120;
    log.event(damage);
    log.tick(kStartMs + 1500, "Playing", f);

    const RunSummary summary = Summarize(JsonLogReader::fromText(log.text));
    ASSERT_EQ(summary.clips.size(), 1u);
    const Figures& clip = summary.clips[0].figures;
    EXPECT_EQ(clip.damaged.lengthsMs, (std::vector<std::int64_t> {880}));
    EXPECT_EQ(summary.run.damaged.lengthsMs, (std::vector<std::int64_t> {880}));
    const auto value = [&](std::string_view key) {
        for (const auto& t : clip.tableFigures)
            if (std::string_view(t.figure->jsonKey) == key)
                return t.value;
        return std::optional<double>();
    };
    EXPECT_EQ(value("damaged_frames"), 22.0);
    EXPECT_EQ(value("damaged_ms"), 880.0);
    EXPECT_EQ(clip.session.inputs.damageStretches, 1);
    EXPECT_DOUBLE_EQ(clip.session.inputs.damagedSeconds, 0.88);
    EXPECT_LT(clip.session.score.score, clean);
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
