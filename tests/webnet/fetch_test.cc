// Fetch and send against the scripted test server: the request text on the wire, the status
// handling, the output hand-over and the status calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "webtest.h"

using namespace qn::webtest;

namespace {

const char kCommonHeaders[] =
    "Accept: text/html\r\n"
    "Accept: text/plain\r\n"
    "Pragma: no-cache\r\n"
    "User-Agent: webnet32.DLL/3.1 libwww/3.1\r\n";

class Fetch : public WebnetTest {
  protected:
    void SetUp() override {
        WebnetTest::SetUp();
        ASSERT_TRUE(m_server.Start());
    }
    std::string Get(const std::string& path, int* pnResult, Recorder* pRec = nullptr,
                    long ifModifiedSince = 0) {
        const std::string out = m_tmp.file("out");
        *pnResult =
            QNINetGetPageToFileByName(m_server.Url(path).c_str(), ifModifiedSince, out.c_str(),
                                      pRec ? Recorder::Callback : nullptr, pRec);
        return Slurp(out);
    }
    ScriptedServer m_server;
};

}  // namespace

TEST_F(Fetch, GetSendsTheRequestTextByteForByte) {
    Recorder rec;
    int result = -1;
    EXPECT_EQ("hello", Get("/ok", &result, &rec));
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::string("GET /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Accept: */*\r\n\r\n",
              WithoutHostPort(m_server.Request(1)));
    // Progress: begin, set up, connecting, connected, request; then loaded.
    EXPECT_EQ((std::vector<int>{0, 1000, 1, 1001, 2, 2, 2000}), rec.codes);
}

TEST_F(Fetch, IfModifiedSinceLineFollowsTheExtraAccept) {
    int result = -1;
    Get("/ok", &result, nullptr, 784111777L);  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::string("GET /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Accept: */*\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
              WithoutHostPort(m_server.Request(1)));
}

TEST_F(Fetch, HeadToBufferWithNullPointerAllocatesExactly) {
    char* buffer = nullptr;
    long length = -1;
    Recorder rec;
    ASSERT_EQ(0, QNINetGetHeadToBuffer(m_server.Url("/ok").c_str(), &buffer, 0, &length,
                                       Recorder::Callback, &rec));
    const std::string expected = "Content-Type: text/html\r\nContent-Length: 5\r\n\r\n";
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(static_cast<long>(expected.size() + 1), length);
    EXPECT_EQ(expected, std::string(buffer));
    free(buffer);
    EXPECT_EQ(std::string("HEAD /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Accept: */*\r\n\r\n",
              WithoutHostPort(m_server.Request(1)));
    EXPECT_EQ(2000, rec.Last());
}

TEST_F(Fetch, HeadToSmallBufferCopiesNothingAndReportsTheLength) {
    char small[10];
    memset(small, 'Z', sizeof small);
    char* buffer = small;
    long length = 0;
    ASSERT_EQ(0, QNINetGetHeadToBuffer(m_server.Url("/ok").c_str(), &buffer, sizeof small, &length,
                                       nullptr, nullptr));
    EXPECT_EQ(47, length);
    EXPECT_EQ(small, buffer);
    for (char ch : small)
        EXPECT_EQ('Z', ch);
    // A large enough buffer gets the text.
    char big[64];
    buffer = big;
    ASSERT_EQ(0, QNINetGetHeadToBuffer(m_server.Url("/ok").c_str(), &buffer, sizeof big, &length,
                                       nullptr, nullptr));
    EXPECT_EQ(47, length);
    EXPECT_STREQ("Content-Type: text/html\r\nContent-Length: 5\r\n\r\n", big);
}

TEST_F(Fetch, HeadToFileByHandleWritesTheHeaderLinesFromOffsetZero) {
    const std::string path = m_tmp.file("head");
    qn::test::WriteFile(path, std::string(200, '#'));
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    lseek(fd, 0, SEEK_END);
    ASSERT_EQ(0, QNINetGetHeadToFileByHandle(m_server.Url("/ok").c_str(), fd, nullptr, nullptr));
    close(fd);
    const std::string head = "Content-Type: text/html\r\nContent-Length: 5\r\n\r\n";
    // Written from the start, not truncated.
    EXPECT_EQ(head + std::string(200 - head.size(), '#'), Slurp(path));
}

TEST_F(Fetch, PostFromBufferSendsContentLengthAndBody) {
    char* buffer = nullptr;
    long length = 0;
    Recorder rec;
    const char data[] = "name=value&x=1";
    ASSERT_EQ(0, QNINetPostFromBufferToBuffer(m_server.Url("/echo").c_str(), data,
                                              static_cast<long>(strlen(data)), &buffer, 0, &length,
                                              Recorder::Callback, &rec));
    const std::string expected = std::string("POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\n") +
                                 kCommonHeaders +
                                 "Content-Length: 14\r\nAccept: */*\r\n\r\nname=value&x=1";
    EXPECT_EQ(expected, WithoutHostPort(m_server.Request(1)));
    ASSERT_NE(nullptr, buffer);
    // The answer echoes the request; the length counts the terminating NUL.
    EXPECT_EQ(static_cast<long>(m_server.Request(1).size() + 1), length);
    EXPECT_EQ(m_server.Request(1), std::string(buffer));
    free(buffer);
    EXPECT_EQ(2000, rec.Last());
}

TEST_F(Fetch, PostFromFileToFile) {
    const std::string src = m_tmp.file("src");
    const std::string out = m_tmp.file("out");
    std::string body(40000, 'b');
    body[0] = 'A';
    qn::test::WriteFile(src, body);
    ASSERT_EQ(0, QNINetPostFromFileByNameToFileByName(m_server.Url("/echo").c_str(), src.c_str(),
                                                      out.c_str(), nullptr, nullptr));
    const std::string request = m_server.Request(1);
    EXPECT_EQ(std::string("POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Content-Length: 40000\r\nAccept: */*\r\n\r\n" + body,
              WithoutHostPort(request));
    EXPECT_EQ(request, Slurp(out));
}

TEST_F(Fetch, PostFromEmptyOrMissingFileFails) {
    const std::string empty = m_tmp.file("empty");
    qn::test::WriteFile(empty, "");
    Recorder rec;
    EXPECT_EQ(13, QNINetPostFromFileByNameToFileByName(m_server.Url("/echo").c_str(), empty.c_str(),
                                                       m_tmp.file("o").c_str(), Recorder::Callback,
                                                       &rec));
    EXPECT_EQ(2015, rec.Last());
    EXPECT_EQ(13, QNINetPostFromFileByNameToFileByName(m_server.Url("/echo").c_str(),
                                                       m_tmp.file("missing").c_str(),
                                                       m_tmp.file("o").c_str(), nullptr, nullptr));
    EXPECT_EQ(0, m_server.RequestCount());
}

TEST_F(Fetch, PutFromBufferAndFromFile) {
    ASSERT_EQ(0, QNINetPutFromBuffer(m_server.Url("/ok").c_str(), "abc", 3, nullptr, nullptr));
    EXPECT_EQ(std::string("PUT /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Content-Length: 3\r\nAccept: */*\r\n\r\nabc",
              WithoutHostPort(m_server.Request(1)));
    const std::string src = m_tmp.file("src");
    qn::test::WriteFile(src, "file data");
    ASSERT_EQ(0,
              QNINetPutFromFileByName(m_server.Url("/ok").c_str(), src.c_str(), nullptr, nullptr));
    EXPECT_EQ(std::string("PUT /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Content-Length: 9\r\nAccept: */*\r\n\r\nfile data",
              WithoutHostPort(m_server.Request(2)));
}

TEST_F(Fetch, HttpInAnyLetterCaseIsAccepted) {
    // HTTP in capitals loads; the request line carries the path only.
    const std::string url = "HTTP://127.0.0.1:" + std::to_string(m_server.port()) + "/ok";
    EXPECT_EQ(0,
              QNINetGetPageToFileByName(url.c_str(), 0, m_tmp.file("o").c_str(), nullptr, nullptr));
    EXPECT_EQ("hello", Slurp(m_tmp.file("o")));
    EXPECT_EQ(0, m_server.Request(1).find("GET /ok HTTP/1.0\r\n"));
}

TEST_F(Fetch, StatusTable) {
    struct Case {
        const char* path;
        int result;
        int completion;
        const char* output;
    } cases[] = {
        {"/status/200", 0, 2000, "body-200"}, {"/status/201", 0, 2000, ""},
        {"/status/202", 0, 2000, ""},         {"/status/203", 0, 2000, ""},
        {"/status/204", 0, 2000, ""},         {"/status/304", 30, 2001, ""},
        {"/status/400", 31, 2033, ""},        {"/status/403", 34, 2036, ""},
        {"/status/404", 35, 2037, ""},        {"/status/408", 39, 2041, ""},
        {"/status/500", 40, 2042, ""},        {"/status/503", 43, 2045, ""},
        {"/status/504", 44, 2046, ""},        {"/status/299", 56, 2058, ""},
        {"/status/409", 56, 2058, ""},        {"/status/600", 56, 2058, ""},
        {"/see-other", 29, 2031, ""},
    };
    for (const Case& c : cases) {
        Recorder rec;
        int result = -1;
        EXPECT_EQ(c.output, Get(c.path, &result, &rec)) << c.path;
        EXPECT_EQ(c.result, result) << c.path;
        EXPECT_EQ(c.completion, rec.Last()) << c.path;
        EXPECT_EQ(1, rec.Completions()) << c.path;
    }
}

TEST_F(Fetch, NotFoundLeavesTheFileEmptyAndReturns35) {
    int result = -1;
    EXPECT_EQ("", Get("/nothing-here", &result));
    EXPECT_EQ(35, result);
}

TEST_F(Fetch, RedirectChainOf9IsFollowedAndThe10thFails) {
    Recorder rec;
    int result = -1;
    EXPECT_EQ("end", Get("/chain/9", &result, &rec));
    EXPECT_EQ(0, result);
    EXPECT_EQ(10, m_server.RequestCount());
    EXPECT_EQ(2000, rec.Last());
    // Each hop is the same request text with the new path.
    EXPECT_EQ(0, m_server.Request(10).find("GET /chain/0 HTTP/1.0\r\n"));

    Recorder rec10;
    EXPECT_EQ("", Get("/chain/10", &result, &rec10));
    EXPECT_EQ(60, result);
    EXPECT_EQ(2062, rec10.Last());
    EXPECT_EQ(20, m_server.RequestCount());
}

TEST_F(Fetch, PermanentRedirectAndProgressOfOneHop) {
    Recorder rec;
    int result = -1;
    EXPECT_EQ("end", Get("/perm/1", &result, &rec));
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<int>{0, 1000, 1, 1001, 2, 1002, 3, 0, 1000, 1, 1001, 2, 2, 3, 2000}),
              rec.codes);
}

TEST_F(Fetch, PostIsNotSentAgainOnRedirection) {
    char* buffer = nullptr;
    long length = 0;
    Recorder rec;
    EXPECT_EQ(60, QNINetPostFromBufferToBuffer(m_server.Url("/chain/1").c_str(), "x", 1, &buffer, 0,
                                               &length, Recorder::Callback, &rec));
    EXPECT_EQ(1, m_server.RequestCount());
    EXPECT_EQ(2062, rec.Last());
    free(buffer);
}

TEST_F(Fetch, RedirectToUnsupportedSchemeGives3) {
    int result = -1;
    Recorder rec;
    Get("/redirect?gopher://127.0.0.1/x", &result, &rec);
    EXPECT_EQ(3, result);
    EXPECT_EQ(2005, rec.Last());
    Get("/redirect?", &result);
    EXPECT_EQ(56, result);
}

TEST_F(Fetch, RedirectToAbsoluteUrl) {
    int result = -1;
    std::string target = m_server.Url("/ok");
    EXPECT_EQ("hello", Get("/redirect?" + target, &result));
    EXPECT_EQ(0, result);
}

TEST_F(Fetch, Http09AnswerIsLoadedButReturns55) {
    m_server.SetRaw("old", "<html>no status line</html>");
    Recorder rec;
    int result = -1;
    EXPECT_EQ("<html>no status line</html>", Get("/raw/old", &result, &rec));
    EXPECT_EQ(55, result);
    EXPECT_EQ(2057, rec.Last());
}

TEST_F(Fetch, BadResponses) {
    static const char kGarbage[] = "\x01\x02\xff\xfe binary\0\0 garbage";
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"garbage", std::string(kGarbage, sizeof kGarbage - 1), 55},
        {"cut-mid-header", "HTTP/1.0 200 OK\r\nContent-Len", 61},
        {"cut-mid-body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", 61},
        {"empty", "", 61},
        {"interim-only", "HTTP/1.0 100 Continue\r\n\r\n", 56},
        {"bad-version", "HTTP/9.9 200 OK\r\n\r\nx", 56},
        {"no-number", "HTTP/1.0 abc\r\n\r\nx", 56},
        {"long-header", "HTTP/1.0 200 OK\r\nX-Long: " + std::string(200000, 'a') + "\r\n\r\nx", 56},
        {"lowercase-ok", "http/1.0 200 OK\r\n\r\nlower", 0},
    };
    for (const Case& c : cases) {
        m_server.SetRaw(c.name, c.bytes);
        Recorder rec;
        int result = -1;
        Get(std::string("/raw/") + c.name, &result, &rec);
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(1, rec.Completions()) << c.name;
        EXPECT_EQ(c.result == 0 ? 2000 : 2002 + c.result, rec.Last()) << c.name;
    }
}

TEST_F(Fetch, Unauthorized401WithoutCredentialsAsksTheRoutineAndRetries) {
    Recorder rec;
    int result = -1;
    // The routine supplies the credentials when asked (progress code 5).
    rec.action = [&](int code, HTRequest* request) {
        if (code == 5) {
            char host[64];
            unsigned long hostSize = sizeof host;
            char realm[16];
            unsigned long realmSize = sizeof realm;
            EXPECT_EQ(0, QNINetGetRealmInfo(request, host, &hostSize, realm, &realmSize));
            EXPECT_STREQ("R", realm);
            EXPECT_EQ(2u, realmSize);
            EXPECT_EQ("127.0.0.1:" + std::to_string(m_server.port()), std::string(host));
            EXPECT_EQ(0, QNINetAddRealm(host, realm, "alice", "open:sesame"));
        }
        return 1;
    };
    EXPECT_EQ("secret", Get("/auth/alice/open:sesame/page", &result, &rec));
    EXPECT_EQ(0, result);
    ASSERT_EQ(2, m_server.RequestCount());
    // alice:open:sesame in Base64, between Accept and Pragma.
    EXPECT_EQ(
        "GET /auth/alice/open:sesame/page HTTP/1.0\r\nHost: 127.0.0.1\r\n"
        "Accept: text/html\r\nAccept: text/plain\r\n"
        "Authorization: Basic YWxpY2U6b3BlbjpzZXNhbWU=\r\n"
        "Pragma: no-cache\r\nUser-Agent: webnet32.DLL/3.1 libwww/3.1\r\nAccept: */*\r\n\r\n",
        WithoutHostPort(m_server.Request(2)));
    EXPECT_EQ((std::vector<int>{0, 1000, 1, 1001, 2, 1002, 4, 5, 0, 1000, 1, 1001, 2, 2, 4, 2000}),
              rec.codes);
    // The next load of the same directory sends the credentials at once.
    EXPECT_EQ("secret", Get("/auth/alice/open:sesame/other", &result));
    EXPECT_EQ(3, m_server.RequestCount());
}

TEST_F(Fetch, RoutineAnswering0ToCode5EndsWith32) {
    Recorder rec;
    rec.nZeroAt = 5;
    int result = -1;
    EXPECT_EQ("", Get("/auth/a/b/x", &result, &rec));
    EXPECT_EQ(32, result);
    EXPECT_EQ(2034, rec.Last());
    EXPECT_EQ(1, m_server.RequestCount());
}

TEST_F(Fetch, WrongCredentialsEndAfterBoundedRetries) {
    ASSERT_EQ(0, QNINetAddRealm(("127.0.0.1:" + std::to_string(m_server.port())).c_str(), "R",
                                "alice", "wrong"));
    Recorder rec;  // always answers 1
    int result = -1;
    Get("/auth/alice/right/x", &result, &rec);
    EXPECT_EQ(32, result);
    EXPECT_LE(m_server.RequestCount(), 6);
    EXPECT_EQ(2034, rec.Last());
}

TEST_F(Fetch, PostMeeting401AsksTheRoutineAFiniteNumberOfTimes) {
    Recorder rec;
    char* buffer = nullptr;
    long length = 0;
    EXPECT_EQ(32, QNINetPostFromBufferToBuffer(m_server.Url("/auth/u/p/x").c_str(), "d", 1, &buffer,
                                               0, &length, Recorder::Callback, &rec));
    free(buffer);
    EXPECT_EQ(1, m_server.RequestCount());
    int asks = 0;
    for (int code : rec.codes)
        asks += code == 5 ? 1 : 0;
    EXPECT_GE(asks, 1);
    EXPECT_LE(asks, 10);
    EXPECT_EQ(2034, rec.Last());
}

TEST_F(Fetch, RoutineAnswering0AtProgressStopsTheLoad) {
    for (int code : {0, 1000, 1, 1001, 2}) {
        Recorder rec;
        rec.nZeroAt = code;
        int result = -1;
        Get("/ok", &result, &rec);
        EXPECT_EQ(13, result) << code;
        EXPECT_EQ(2015, rec.Last()) << code;
        EXPECT_EQ(1, rec.Completions()) << code;
    }
}

TEST_F(Fetch, CloseConnectionFromTheRoutineEndsWithoutCompletion) {
    Recorder rec;
    rec.action = [](int code, HTRequest* request) {
        if (code == 0) {
            long socket = 123;
            EXPECT_EQ(0, QNINetGetSocketNumber(request, &socket));
            EXPECT_EQ(-1, socket);  // not connected yet
        }
        if (code == 2) {
            long socket = -1;
            EXPECT_EQ(0, QNINetGetSocketNumber(request, &socket));
            EXPECT_GE(socket, 0);
            EXPECT_EQ(0, QNINetCloseConnection(request));
        }
        return 1;
    };
    int result = -1;
    Get("/slow/100", &result, &rec);
    EXPECT_EQ(13, result);
    EXPECT_EQ(0, rec.Completions());
}

TEST_F(Fetch, CloseAllConnectionsFromTheRoutineStopsAndTheNextLoadRuns) {
    Recorder rec;
    rec.action = [](int code, HTRequest*) {
        if (code == 1001)
            QNINetCloseAllConnections();
        return 1;
    };
    int result = -1;
    Get("/slow/100", &result, &rec);
    EXPECT_EQ(13, result);
    EXPECT_EQ(0, rec.Completions());
    EXPECT_EQ(1001, rec.Last());  // no status call after the interrupt
    // The interrupt flag is cleared by the next load.
    Recorder next;
    EXPECT_EQ("hello", Get("/ok", &result, &next));
    EXPECT_EQ(0, result);
    EXPECT_EQ(2000, next.Last());
}

TEST_F(Fetch, ConnectionRefusedAndMissingHost) {
    Recorder rec;
    const std::string url = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    EXPECT_EQ(65, QNINetGetPageToFileByName(url.c_str(), 0, m_tmp.file("o").c_str(),
                                            Recorder::Callback, &rec));
    EXPECT_EQ(2067, rec.Last());
    EXPECT_EQ(47, QNINetGetPageToFileByName("http:///path-without-host", 0, m_tmp.file("o").c_str(),
                                            nullptr, nullptr));
}

TEST_F(Fetch, GetPageToFileByHandleIsSynchronousEvenWithAnAsyncWindow) {
    static int s_calls = 0;
    ASSERT_EQ(0, QNINetSetAsync([](unsigned, int, long) { ++s_calls; }, 77));
    const std::string path = m_tmp.file("h");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Recorder rec;
    EXPECT_EQ(0, QNINetGetPageToFileByHandle(m_server.Url("/ok").c_str(), 0, fd, Recorder::Callback,
                                             &rec));
    EXPECT_EQ(2000, rec.Last());
    close(fd);
    EXPECT_EQ("hello", Slurp(path));
    EXPECT_EQ(0, s_calls);
}

TEST_F(Fetch, UserInfoInTheUrlIsNotSentAsCredentials) {
    const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(m_server.port()) + "/ok";
    ASSERT_EQ(0,
              QNINetGetPageToFileByName(url.c_str(), 0, m_tmp.file("o").c_str(), nullptr, nullptr));
    EXPECT_EQ(std::string("GET /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Accept: */*\r\n\r\n",
              WithoutHostPort(m_server.Request(1)));
}

TEST_F(Fetch, TerminateFromAStatusRoutineIsRefused) {
    Recorder rec;
    int terminated = -1;
    rec.action = [&](int code, HTRequest*) {
        if (code == 2 && terminated == -1)
            terminated = QNINetTerminate();
        return 1;
    };
    int result = -1;
    EXPECT_EQ("hello", Get("/ok", &result, &rec));
    EXPECT_EQ(10, terminated);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, QNINetCheckURL("http://x/"));  // still initialised
}

TEST_F(Fetch, MalformedUrlsEachGetAResultCode) {
    struct Case {
        std::string url;
        int result;
    } cases[] = {
        {"http://", 47},
        {"http:", 47},
        {"http:/just/a/path", 47},
        {"http://:80/", 3},
        {"http://127.0.0.1:99999/", 3},
        {"http://127.0.0.1:port/", 3},
        {"http://white space/", 3},
        {"http://[::1/", 3},
        {"http://\x01\x02/", 3},
        {"HTTP://127.0.0.1:" + std::to_string(FreePort()) + "/%zz", 65},  // refused
    };
    for (const Case& c : cases) {
        Recorder rec;
        int result = QNINetGetPageToFileByName(c.url.c_str(), 0, m_tmp.file("o").c_str(),
                                               Recorder::Callback, &rec);
        EXPECT_EQ(c.result, result) << c.url;
        EXPECT_EQ(1, rec.Completions()) << c.url;
        EXPECT_EQ(2002 + c.result, rec.Last()) << c.url;
    }
}

TEST_F(Fetch, EachLoadStartsCleanWhateverTheLastOneWas) {
    // The same connections machinery serves every method in turn; nothing of one load may
    // leak into the next.
    char* buffer = nullptr;
    long length = 0;
    int result = -1;
    ASSERT_EQ(0, QNINetGetHeadToBuffer(m_server.Url("/ok").c_str(), &buffer, 0, &length, nullptr,
                                       nullptr));
    free(buffer);
    EXPECT_EQ("hello", Get("/ok", &result));
    ASSERT_EQ(0, QNINetPutFromBuffer(m_server.Url("/ok").c_str(), "abc", 3, nullptr, nullptr));
    buffer = nullptr;
    ASSERT_EQ(0, QNINetPostFromBufferToBuffer(m_server.Url("/echo").c_str(), "xy", 2, &buffer, 0,
                                              &length, nullptr, nullptr));
    free(buffer);
    EXPECT_EQ("hello", Get("/ok", &result, nullptr, 784111777L));
    EXPECT_EQ("hello", Get("/ok", &result));
    const char* const expectedLines[] = {"HEAD /ok HTTP/1.0\r\n", "GET /ok HTTP/1.0\r\n",
                                         "PUT /ok HTTP/1.0\r\n",  "POST /echo HTTP/1.0\r\n",
                                         "GET /ok HTTP/1.0\r\n",  "GET /ok HTTP/1.0\r\n"};
    for (int i = 0; i < 6; ++i) {
        const std::string request = m_server.Request(i + 1);
        EXPECT_EQ(0u, request.find(expectedLines[i])) << i;
        const bool fBody = i == 2 || i == 3;
        EXPECT_EQ(fBody, request.find("Content-Length") != std::string::npos) << i;
        EXPECT_EQ(i == 4, request.find("If-Modified-Since") != std::string::npos) << i;
    }
    EXPECT_EQ(std::string("GET /ok HTTP/1.0\r\nHost: 127.0.0.1\r\n") + kCommonHeaders +
                  "Accept: */*\r\n\r\n",
              WithoutHostPort(m_server.Request(6)));
}

TEST_F(Fetch, AStatusRoutineThatThrowsStopsTheLoadAndNothingCrossesTheLibrary) {
    // Outside libcurl (0, 1), inside its callbacks (2) and at the completion call.
    for (int nCode : {0, 1, 2, 2000}) {
        Recorder rec;
        rec.action = [&](int code, HTRequest*) -> int {
            if (code == nCode)
                throw std::runtime_error("application failure");
            return 1;
        };
        int nResult = -1;
        Get("/ok", &nResult, &rec);
        EXPECT_EQ(nCode == 2000 ? 0 : 13, nResult) << nCode;
        EXPECT_EQ(1, rec.Completions()) << nCode;
    }
    int nResult = -1;
    EXPECT_EQ("hello", Get("/ok", &nResult));
    EXPECT_EQ(0, nResult);
}

TEST_F(Fetch, TemporaryAndPermanentRedirect307And308AreFollowedForGetAndHead) {
    for (int nStatus : {307, 308}) {
        const std::string name = "r" + std::to_string(nStatus);
        m_server.SetRaw(name, "HTTP/1.0 " + std::to_string(nStatus) +
                                  " Moved\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n");
        const int nBefore = m_server.RequestCount();
        int nResult = -1;
        EXPECT_EQ("hello", Get("/raw/" + name, &nResult)) << nStatus;
        EXPECT_EQ(0, nResult) << nStatus;
        char* buffer = nullptr;
        long length = 0;
        EXPECT_EQ(0, QNINetGetHeadToBuffer(m_server.Url("/raw/" + name).c_str(), &buffer, 0,
                                           &length, nullptr, nullptr))
            << nStatus;
        EXPECT_EQ(0, strncmp(buffer, "Content-Type: text/html", 23)) << buffer;
        free(buffer);
        // POST data is never sent to a new place: the redirection step repeats to the limit.
        buffer = nullptr;
        EXPECT_EQ(60, QNINetPostFromBufferToBuffer(m_server.Url("/raw/" + name).c_str(), "x", 1,
                                                   &buffer, 0, &length, nullptr, nullptr));
        free(buffer);
        EXPECT_EQ(nBefore + 5, m_server.RequestCount()) << nStatus;
    }
}

TEST_F(Fetch, ACompressedBodyIsDecodedOrTheLoadSaysSo) {
    const std::string gzip(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03+HL\xceNMQ(HLO\x05\x00\xeb\xe5"
        "\x8b\xfd\x0b\x00\x00\x00",
        31);
    const std::string deflate("x\x9c+HL\xceNMQ(HLO\x05\x00\x19I\x04&", 19);
    const struct {
        const char* pszEncoding;
        std::string body;
        int nResult;
        std::string page;
    } cases[] = {
        {"gzip", gzip, 0, "packed page"},
        {"deflate", deflate, 0, "packed page"},
        {"identity", "plain page", 0, "plain page"},
        {"compress", gzip, 56, ""},
    };
    for (const auto& c : cases) {
        m_server.SetRaw(c.pszEncoding, std::string("HTTP/1.0 200 OK\r\nContent-Encoding: ") +
                                           c.pszEncoding + "\r\n\r\n" + c.body);
        int nResult = -1;
        EXPECT_EQ(c.page, Get(std::string("/raw/") + c.pszEncoding, &nResult)) << c.pszEncoding;
        EXPECT_EQ(c.nResult, nResult) << c.pszEncoding;
    }
    // Nothing asked for an encoding.
    for (int i = 1; i <= m_server.RequestCount(); ++i)
        EXPECT_EQ(std::string::npos, m_server.Request(i).find("Accept-Encoding")) << i;
}

TEST_F(Fetch, NonAsciiBytesArePercentEncodedInPathAndQuery) {
    int nResult = -1;
    Get("/caf\xC3\xA9/x?q=\xC3\xA9t\xC3\xA9&r=%41", &nResult);
    EXPECT_EQ(35, nResult);
    const std::string request = m_server.Request(1);
    EXPECT_EQ("GET /caf%C3%A9/x?q=%C3%A9t%C3%A9&r=%41 HTTP/1.0",
              request.substr(0, request.find("\r\n")));
}

TEST_F(Fetch, TheLibraryWritesNothingToStandardError) {
    // Standard error goes to a file while loads meet a 303, a repeated 401 and Digest.
    const std::string errFile = m_tmp.file("stderr");
    fflush(stderr);
    const int fdSaved = dup(2);
    const int fdFile = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fdFile, 0);
    dup2(fdFile, 2);
    close(fdFile);
    m_server.SetRaw("digest",
                    "HTTP/1.0 401 Unauthorized\r\n"
                    "WWW-Authenticate: Digest realm=\"D\", nonce=\"n\"\r\n\r\n");
    int nSeeOther = -1, nAuth = -1, nDigest = -1;
    Get("/see-other", &nSeeOther);
    Recorder rec;  // answers 1 to code 5 without giving credentials: the 401 repeats
    Get("/auth/u/p/x", &nAuth, &rec);
    Get("/raw/digest", &nDigest);
    fflush(stderr);
    dup2(fdSaved, 2);
    close(fdSaved);
    EXPECT_EQ(29, nSeeOther);
    EXPECT_EQ(32, nAuth);
    EXPECT_EQ(32, nDigest);
    EXPECT_EQ("", Slurp(errFile));
}
