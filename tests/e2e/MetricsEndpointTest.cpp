// The metrics endpoint of the real program, scraped by a real Prometheus and
// checked by the real promtool. Everything listens on 127.0.0.1 only, every
// wait is bounded, and every process started here is ended here.
#include "JsonLogReader.h"
#include "LogCheck.h"
#include "LogReader.h"
#include "LoopbackSocket.h"
#include "MediaFactory.h"
#include "ProgramProcess.h"
#include "Protocol.h"
#include "RtspServerProcess.h"
#include "RunSummary.h"
#include "ToolRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace zephyrscope;
using zephyrscope::testing::ExpectWellFormedLog;
using zephyrscope::testing::FileText;
using zephyrscope::testing::freeLoopbackPort;
using zephyrscope::testing::HttpResponse;
using zephyrscope::testing::httpRequest;
using zephyrscope::testing::LoopbackSocket;
using zephyrscope::testing::MediaFactory;
using zephyrscope::testing::ProgramProcess;
using zephyrscope::testing::ProgramResult;
using zephyrscope::testing::RtspServerProcess;
using zephyrscope::testing::runTool;
using zephyrscope::testing::ToolRun;
namespace fs = std::filesystem;

namespace {

// A Prometheus of its own on 127.0.0.1 scraping one target every second into a
// storage folder of its own; stopped (and killed if need be) with its owner.
class PrometheusProcess {
public:
    PrometheusProcess(const fs::path& dir, int targetPort)
        : m_port(freeLoopbackPort())
    {
        const fs::path config = dir / "prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                 "scrape_configs:\n  - job_name: zephyrscope\n    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << targetPort << "']\n";
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(PROMETHEUS_BINARY),
                        {"--config.file=" + QString::fromStdString(config.string()),
                         "--storage.tsdb.path=" + QString::fromStdString((dir / "tsdb").string()),
                         "--web.listen-address=127.0.0.1:" + QString::number(m_port), "--log.level=warn"});
    }
    ~PrometheusProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    PrometheusProcess(const PrometheusProcess&) = delete;
    PrometheusProcess& operator=(const PrometheusProcess&) = delete;

    bool waitReady(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs && m_process.state() != QProcess::NotRunning; waited += 100) {
            if (httpRequest(m_port, "GET", "/-/ready").status == 200)
                return true;
            m_process.waitForFinished(100); // returns at once if it ends
        }
        return false;
    }
    std::string output() { return m_process.readAll().toStdString(); }

    // The first series of an instant query: its labels and value; nullopt for none.
    struct Series {
        QJsonObject labels;
        double value = 0.0;
    };
    std::optional<Series> query(const std::string& promql)
    {
        const QString target = "/api/v1/query?query=" + QUrl::toPercentEncoding(QString::fromStdString(promql));
        const HttpResponse response = httpRequest(m_port, "GET", target.toStdString());
        const QJsonArray result =
            QJsonDocument::fromJson(QByteArray::fromStdString(response.body))["data"]["result"].toArray();
        if (result.isEmpty())
            return std::nullopt;
        const QJsonObject first = result[0].toObject();
        return Series{first["metric"].toObject(), first["value"].toArray()[1].toString().toDouble()};
    }
    // Asks again every 200 ms until the value is as wanted or the time is up.
    std::optional<Series> queryUntil(const std::string& promql, double wanted, int timeoutMs)
    {
        std::optional<Series> series;
        for (int waited = 0; waited < timeoutMs; waited += 200) {
            series = query(promql);
            if (series && series->value == wanted)
                break;
            m_process.waitForFinished(200);
        }
        return series;
    }

private:
    int m_port;
    QProcess m_process;
};

class MetricsEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(PROMETHEUS_BINARY) && fs::exists(PROMTOOL_BINARY))
            << "prometheus and promtool are needed (Debian package prometheus; scripts/install-deps.sh)";
    }
    MediaFactory media;
};

} // namespace

TEST_F(MetricsEndpointTest, RealPrometheusScrapesTheLostPacketsAndThePlayingStateOfAnRtspRun)
{
    RtspServerProcess server(ZEPHYRSCOPE_RTSP_SERVER,
                             {"--seconds", "8", "--drop-every", "20", "--size", "480x272", "--timeout", "90"});
    const int metricsPort = freeLoopbackPort();
    ASSERT_GT(metricsPort, 0);
    PrometheusProcess prometheus(media.dir(), metricsPort);
    ASSERT_TRUE(prometheus.waitReady(30000)) << prometheus.output();

    // A user and password in the URL, which must not reach any label.
    const std::string url = "rtsp://probe:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/clip";
    ProgramProcess program({media.dir(),
                            {"--metrics=127.0.0.1:" + QString::number(metricsPort), "--json-log=run.jsonl",
                             QString::fromStdString(url), "run.dat"}});
    ASSERT_TRUE(program.start());
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics";
    ASSERT_TRUE(program.waitForStderr("Serving metrics at " + endpoint)) << program.stderrSoFar();

    // While it plays: the endpoint's own answers, and promtool on its real output.
    HttpResponse scrape;
    ASSERT_TRUE(program.waitUntil(
        [&] {
            scrape = httpRequest(metricsPort, "GET", "/metrics");
            return scrape.body.find("zephyrscope_player_state{state=\"Playing\"} 1\n") != std::string::npos;
        },
        20000))
        << scrape.body << program.stderrSoFar();
    EXPECT_EQ(scrape.status, 200);
    EXPECT_NE(scrape.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
    EXPECT_EQ(scrape.body.find("s3cret"), std::string::npos);
    // The picture the server sends; no SRT series for an RTSP entry.
    EXPECT_EQ(scrape.seriesValue("zephyrscope_video_width_pixels"), 480.0) << scrape.body;
    EXPECT_EQ(scrape.seriesValue("zephyrscope_video_height_pixels"), 272.0) << scrape.body;
    EXPECT_EQ(scrape.body.find("zephyrscope_srt_"), std::string::npos) << scrape.body;
    const ToolRun promtool = runTool(PROMTOOL_BINARY, {"check", "metrics"}, scrape.body);
    EXPECT_EQ(promtool.output, "");
    EXPECT_EQ(promtool.exitStatus, 0) << "3: lint problems; 1: a parse error";
    EXPECT_GT(scrape.seriesValue("zephyrscope_received_bytes_total").value_or(0.0), 0.0) << scrape.body;
    const auto startupSeconds = scrape.seriesValue("zephyrscope_startup_seconds");
    // The listening socket's queue (ss shows it as Send-Q) holds a flood of
    // connections, not GSocket's default 10.
    const ToolRun listening = runTool("ss", {"-ltnH", "sport = :" + QString::number(metricsPort)}, "");
    std::istringstream columns(listening.output);
    std::string state, receiveQueue;
    int backlog = 0;
    columns >> state >> receiveQueue >> backlog;
    EXPECT_EQ(backlog, 1024) << listening.output;
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/").status, 200);
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/metrics/x").status, 404);
    const HttpResponse post = httpRequest(metricsPort, "POST", "/metrics");
    EXPECT_EQ(post.status, 405);
    EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos) << post.head;

    // Prometheus has seen it playing.
    const auto playing = prometheus.queryUntil("zephyrscope_player_state{state=\"Playing\"}", 1.0, 10000);
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->value, 1.0);

    const ProgramResult run = program.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    const RtspServerProcess::Stats stats = server.finish();
    ASSERT_GT(stats.dropped, 0u);
    const report::StatisticsLog log = ExpectWellFormedLog(media.dir() / "run.dat");
    ASSERT_FALSE(log.samples.empty());

    // The countdown's 15 s of scrapes all saw the last tick's figures.
    const auto lost = prometheus.query("max_over_time(zephyrscope_lost_packets_total[5m])");
    const auto lastLost = prometheus.query("last_over_time(zephyrscope_lost_packets_total[5m])");
    const auto written = prometheus.query("last_over_time(zephyrscope_samples_written_total[5m])");
    const auto opened = prometheus.query("last_over_time(zephyrscope_entries_opened_total[5m])");
    const auto stamp = prometheus.query("last_over_time(zephyrscope_last_sample_timestamp_seconds[5m])");
    ASSERT_TRUE(lost && lastLost && written && opened && stamp) << prometheus.output();
    // Drops after the last packet delivered show as no gap, so cannot be counted.
    EXPECT_LE(lost->value, static_cast<double>(stats.dropped));
    EXPECT_GE(lost->value, static_cast<double>(stats.dropped - stats.trailingDropped));
    EXPECT_EQ(lost->labels["url"].toString().toStdString(),
              "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/clip");
    EXPECT_EQ(lost->labels["protocol"].toString(), "RTSPU");
    EXPECT_EQ(lastLost->value, log.samples.back().network.lostPackets);
    EXPECT_EQ(written->value, static_cast<double>(log.samples.size()));
    EXPECT_EQ(opened->value, 1.0);
    EXPECT_NEAR(stamp->value, log.samples.back().utc(), 0.0005);

    // The JSON Lines log of the same run: every sample of the log, by name, and
    // the figures it has no column for.
    const std::string jsonText = report::LogReader::readText((media.dir() / "run.jsonl").string());
    EXPECT_EQ(jsonText.find("s3cret"), std::string::npos);
    const report::StatisticsLog json = report::JsonLogReader::fromText(jsonText);
    EXPECT_TRUE(json.problems.empty()) << json.problems.front().message;
    ASSERT_EQ(json.samples.size(), log.samples.size());
    for (std::size_t i = 0; i < log.samples.size(); ++i) {
        const report::LogSample& a = log.samples[i];
        const report::LogSample& b = json.samples[i];
        EXPECT_EQ(a.utc(), b.utc());
        EXPECT_EQ(std::string(a.stateName), std::string(b.stateName));
        EXPECT_EQ(a.network.lostPackets, b.network.lostPackets);
        EXPECT_EQ(a.network.receivedPackets, b.network.receivedPackets);
        EXPECT_EQ(a.network.bitRate, b.network.bitRate);
        EXPECT_EQ(columnOf(a.network.protocol), columnOf(b.network.protocol));
    }
    ASSERT_EQ(json.media.size(), 1u);
    EXPECT_EQ(json.media[0].url, "rtsp://probe:***@127.0.0.1:" + std::to_string(server.port()) + "/clip");
    EXPECT_NE(jsonText.find("\"event\":\"first_frame\""), std::string::npos);
    EXPECT_NE(jsonText.find("\"event\":\"ended\""), std::string::npos);
    // Once the first RTCP sender report is in: the jitter buffer's 2 s, and the
    // frames shown keep to it.
    const report::RunSummary summary = report::Summarize(json);
    ASSERT_TRUE(summary.run.latency);
    ASSERT_TRUE(summary.run.firstFrameMs);
    // One start-up: the JSON log's first frame is the one the endpoint served.
    ASSERT_TRUE(startupSeconds) << scrape.body;
    EXPECT_NEAR(static_cast<double>(*summary.run.firstFrameMs), *startupSeconds * 1000.0, 0.5);
    // Reported, not checked: the first frame's time and the latency's spread depend on the machine's load.
    std::printf("[ measured ] RTSP JSON log: first frame %lld ms, latency p50 %.0f ms, max %.0f ms over %zu samples\n",
                static_cast<long long>(*summary.run.firstFrameMs), summary.run.latency->p50, summary.run.latency->max,
                summary.run.latency->samples);
    EXPECT_NEAR(summary.run.latency->p50, 2000.0, 150.0);
}

TEST_F(MetricsEndpointTest, AddressThatCannotBeBoundEndsTheRunWithStatus5BeforeTheLogIsTouched)
{
    LoopbackSocket taken;
    const int port = taken.listen();
    ASSERT_GT(port, 0);
    const std::string kept = "a log of an earlier run\n";
    media.write("kept.dat", kept);

    struct Case {
        std::string address, message;
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(port),
         "Cannot listen on '127.0.0.1:" + std::to_string(port) + "': Address already in use\n"},
        {"localhost:9464", "Cannot listen on 'localhost:9464': not a numeric IPv4 or IPv6 address\n"},
    };
    for (const Case& c : cases) {
        // A URL that would fail loudly if anything tried to play it.
        const ProgramResult run = ProgramProcess::run(
            {media.dir(), {"--metrics=" + QString::fromStdString(c.address), "/nonexistent/clip.mkv", "kept.dat"}},
            20000);
        EXPECT_EQ(run.exitStatus, 5) << c.address;
        EXPECT_EQ(run.stderrText, c.message);
        EXPECT_EQ(FileText(media.dir() / "kept.dat"), kept) << c.address;
    }
}
