// Playlists that hold nothing playable, or a bad entry among good ones.
#include "FaultFixture.h"
#include "HttpTestServer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

using namespace zephyrscope::testing;
namespace fs = std::filesystem;

namespace {

class FaultPlaylist : public FaultFixture {};

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TEST_F(FaultPlaylist, EmptyListIsReportedAndTheRunEndsWithStatus3)
{
    const fs::path list = media.write("empty.m3u", "#EXTM3U\n");
    const std::string reason = expectNothingPlayed(run({q(list.string()), "run.dat"}), "empty.m3u", "run.dat");
    EXPECT_NE(reason.find("the playlist is empty"), std::string::npos) << reason;
}

TEST_F(FaultPlaylist, MalformedListIsReportedAndTheRunEndsWithStatus3)
{
    const fs::path list = media.write("broken.xspf", "<playlist><trackList><track><loca");
    const std::string reason = expectNothingPlayed(run({q(list.string()), "run.dat"}), "broken.xspf", "run.dat");
    // The list parser takes a truncated XSPF for a list with no entries.
    EXPECT_NE(reason.find("the playlist is empty"), std::string::npos) << reason;
}

TEST_F(FaultPlaylist, ListOfOnlyBadEntriesReportsEachAndTheRunEndsWithStatus3)
{
    const fs::path notMedia = media.write("notes.mkv", "not a clip\n");
    const fs::path empty = media.write("empty.mkv", "");
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/gone.mkv";
    // ".invalid" never resolves, and is refused without asking the network.
    const std::string unresolvable = "http://nonexistent.invalid/x.mp4";
    const fs::path list = media.write("bad.m3u", "#EXTM3U\n" + path("missing.mkv").string() + "\n" + notMedia.string()
                                                     + "\n" + empty.string() + "\n" + refused + "\n" + unresolvable + "\n");
    // --verbose adds GStreamer's own details under each one line.
    const ProgramResult result = run({"--verbose", q(list.string()), "run.dat"}, 90000);
    EXPECT_TRUE(result.endedByItself);
    EXPECT_EQ(result.exitStatus, 3) << result.stderrText;
    const std::pair<std::string, std::string> failures[] = {
        {"missing.mkv", "Resource not found."},
        {"notes.mkv", "Could not determine type of stream."}, // too short to be taken for text
        {"empty.mkv", "Stream contains no data."},
        {refused, std::string("Could not connect to 127.0.0.1: ") + std::strerror(ECONNREFUSED)},
    };
    for (const auto& [entry, why] : failures) {
        const auto reason = playFailure(result, entry);
        ASSERT_TRUE(reason.has_value()) << entry << " not reported in:\n" << result.stderrText;
        EXPECT_EQ(*reason, why) << entry;
    }
    const auto unresolved = playFailure(result, unresolvable);
    ASSERT_TRUE(unresolved.has_value()) << result.stderrText;
    EXPECT_NE(unresolved->find("nonexistent.invalid"), std::string::npos) << *unresolved;
    EXPECT_NE(result.stderrText.find("Player: "), std::string::npos) << result.stderrText;
    EXPECT_NE(result.stderrText.find(".c("), std::string::npos) << result.stderrText;
    EXPECT_TRUE(ExpectWellFormedLog(path("run.dat")).media.empty());
}

TEST_F(FaultPlaylist, BadEntryBetweenTwoGoodOnesIsReportedAndBothGoodOnesAreLogged)
{
    HttpTestServer server(media.dir());
    server.start();
    const fs::path a = shortClip("a.mkv");
    const fs::path b = shortClip("b.mkv");
    const std::string missing = server.url("missing.mkv");
    const fs::path notMedia = media.write("notes.mkv", "this is not a clip\n");
    const fs::path list = media.write("list.m3u", "#EXTM3U\n" + a.string() + "\n" + missing + "\n" + notMedia.string()
                                                      + "\n" + b.string() + "\n");

    const ProgramResult result = run({q(list.string()), "run.dat"});
    // Both good ones played, two entries failed: the run is incomplete.
    EXPECT_EQ(result.exitStatus, 4) << result.stderrText;
    const auto reason = playFailure(result, missing);
    ASSERT_TRUE(reason.has_value()) << result.stderrText;
    EXPECT_EQ(*reason, "Not Found");
    EXPECT_EQ(playFailure(result, notMedia.string()), "Could not determine type of stream.") << result.stderrText;
    const auto written = ExpectWellFormedLog(path("run.dat"));
    ASSERT_EQ(written.media.size(), 2u);
    EXPECT_EQ(written.media[0].name, "a");
    EXPECT_EQ(written.media[1].name, "b");
    EXPECT_TRUE(std::any_of(written.samples.begin() + static_cast<long>(written.media[1].firstSampleAfter),
                            written.samples.end(), [](const auto& s) { return s.isPlaying(); }));
}

// Lists as users write them: saved with a byte-order mark, listing other lists
// (local and remote) and themselves, with a password in an entry's URL. The
// password never shows; each failure is one line; the list within itself is
// played once.
TEST_F(FaultPlaylist, MarkedNestedAndSelfListingListsPlayEachClipOnceAndNoPasswordShows)
{
    HttpTestServer server(media.dir());
    server.start();
    shortClip("a.mkv", 1.0);
    shortClip("b.mkv", 1.0);
    const std::string port = std::to_string(server.port());
    const std::string secret = "http://user:s3cret@127.0.0.1:" + port + "/";
    const std::string masked = "http://user:***@127.0.0.1:" + port + "/";
    media.write("inner.m3u", "a.mkv\n");
    media.write("remote.pls", "[playlist]\nFile1=a.mkv\nNumberOfEntries=1\n");
    const fs::path list = media.write("list.m3u", "\xEF\xBB\xBF#EXTM3U\ninner.m3u\nlist.m3u\n" + secret + "b.mkv\n"
                                                      + secret + "missing.mkv\n" + server.url("remote.pls") + "\n");

    const ProgramResult result = run({q(list.string()), "run.dat"}, 90000);
    EXPECT_EQ(result.exitStatus, 4) << result.stderrText;
    const auto written = ExpectWellFormedLog(path("run.dat"));
    std::vector<std::string> urls;
    for (const auto& block : written.media)
        urls.push_back(block.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"file://" + path("a.mkv").string(), masked + "b.mkv",
                                              server.url("a.mkv")}));

    // One line for the one failure, naming the URL with its password masked.
    const auto reason = playFailure(result, masked + "missing.mkv");
    ASSERT_TRUE(reason.has_value()) << result.stderrText;
    EXPECT_EQ(result.stderrText.find("s3cret"), std::string::npos) << result.stderrText;
    std::ifstream log(path("run.dat"));
    const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logText.find("s3cret"), std::string::npos);
    // GStreamer's internals (its source file and line, the element's path) only with --verbose.
    EXPECT_EQ(result.stderrText.find("Player: "), std::string::npos) << result.stderrText;
    EXPECT_EQ(result.stderrText.find(".c("), std::string::npos) << result.stderrText;
    EXPECT_EQ(result.stderrText.find("/GstPlayBin3"), std::string::npos) << result.stderrText;
}
