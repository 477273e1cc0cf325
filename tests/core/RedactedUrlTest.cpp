#include "RedactedUrl.h"

#include <gtest/gtest.h>

namespace zephyrscope {
namespace {

TEST(RedactedUrl, MasksThePasswordAndKeepsTheUser)
{
    EXPECT_EQ(RedactedUrl("http://user:s3cret@127.0.0.1:8080/clip.mp4"), "http://user:***@127.0.0.1:8080/clip.mp4");
    // A password may hold '@' and ':' unescaped; the host starts after the last '@'.
    EXPECT_EQ(RedactedUrl("rtsp://u:p@s:s@host/a@b?x=@"), "rtsp://u:***@host/a@b?x=@");
    EXPECT_EQ(RedactedUrl("https://token@host/"), "https://token@host/");
    EXPECT_EQ(RedactedUrl("rtsp://127.0.0.1:8554/clip"), "rtsp://127.0.0.1:8554/clip");
    EXPECT_EQ(RedactedUrl("/home/me/a:b@c.mkv"), "/home/me/a:b@c.mkv");
    EXPECT_EQ(RedactedUrl("file:///home/me/a:b@c.mkv"), "file:///home/me/a:b@c.mkv");
}

TEST(RedactedUrl, LabelsDropUserAndPassword)
{
    EXPECT_EQ(UrlWithoutUserInfo("http://user:pass@example.com:8080/a@b?x=@#y"), "http://example.com:8080/a@b?x=@#y");
    EXPECT_EQ(UrlWithoutUserInfo("rtsp://u:p@ss@host"), "rtsp://host");
    EXPECT_EQ(UrlWithoutUserInfo("https://token@host/"), "https://host/");
    EXPECT_EQ(UrlWithoutUserInfo("/home/me/clip@1.mkv"), "/home/me/clip@1.mkv");
    EXPECT_EQ(UrlWithoutUserInfo("file:///home/me/a@b.mkv"), "file:///home/me/a@b.mkv");
}

TEST(RedactedUrl, EveryUrlInATextIsMasked)
{
    EXPECT_EQ(RedactedText("Cannot play 'http://a:x@h/1.mp4': Not Found (URL: https://b:y@g:80/2?q)"),
              "Cannot play 'http://a:***@h/1.mp4': Not Found (URL: https://b:***@g:80/2?q)");
    EXPECT_EQ(RedactedText("no URL here: a:b@c, ://x:y@z"), "no URL here: a:b@c, ://x:y@z");
    EXPECT_EQ(RedactedText("http://h/a:b@c then rtsp://u:p@h"), "http://h/a:b@c then rtsp://u:***@h");
}

} // namespace
} // namespace zephyrscope
