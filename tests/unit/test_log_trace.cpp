// C_LogTrace: switching, file names, numbering across processes, the XML
// form of JSON messages, failures.
#include "C_LogTrace.h"
#include "LogCapture.h"
#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using qvztest::LogCapture;
using qvztest::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kItemQuery =
    "AppId=Main|{\"method\": {\"name\": \"GetItemInfo\",\"appId\":\"Main\",\"WndId\": \"3\",\"ItemName\": \"Btn1\"}}";
const std::string kItemQueryXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method name=\"GetItemInfo\" WndId=\"3\" "
                                "appId=\"Main\" ItemName=\"Btn1\"></method>";
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method";

unsigned numberOf(const std::string& fileName)
{
    return static_cast<unsigned>(std::stoul(fileName.substr(0, fileName.find('_'))));
}

// `name` is `head`, nine digits of time and `extension`; `time` gets them.
bool isTraceName(const std::string& name, const std::string& head, const std::string& extension,
                 std::string* time = nullptr)
{
    if (name.size() != head.size() + 9 + extension.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(head.size() + 9, extension.size(), extension) != 0)
        return false;
    const std::string digits = name.substr(head.size(), 9);
    if (time != nullptr)
        *time = digits;
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

// The files of a folder whose names hold `part`.
std::vector<std::string> filesWith(const std::string& folder, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& name : TempFolder::list(folder))
        if (name.find(part) != std::string::npos)
            found.push_back(name);
    return found;
}

class LogTrace : public ::testing::Test
{
protected:
    void enable(C_LogTrace& trace) const { trace.init(xmlFolder(), jsonFolder(), "On"); }
    std::string xmlFolder() const { return m_dir.file("traces/xml"); }
    std::string jsonFolder() const { return m_dir.file("traces/json"); }

    // Every number in both folders appears once, and they are 1 to `count`.
    void expectNumbersOneTo(unsigned count) const
    {
        for (const std::string& folder : {xmlFolder(), jsonFolder()})
        {
            const std::vector<std::string> names = TempFolder::list(folder);
            std::set<unsigned> numbers;
            for (const std::string& name : names)
                numbers.insert(numberOf(name));
            EXPECT_EQ(count, names.size()) << folder;
            ASSERT_EQ(count, numbers.size()) << folder << ": a number was used twice";
            EXPECT_EQ(1u, *numbers.begin());
            EXPECT_EQ(count, *numbers.rbegin());
        }
    }

    TempFolder m_dir;
    C_LogTrace m_trace;
};

TEST_F(LogTrace, OnlyOnTurnsTracingOn)
{
    for (const char* on : {"On", "on", "ON"})
    {
        TempFolder dir;
        C_LogTrace trace;
        LogCapture log;
        trace.init(dir.file("a/b/xml"), dir.file("a/b/json"), on);
        EXPECT_TRUE(trace.isEnabled()) << on;
        EXPECT_EQ(dir.file("a/b/xml/"), trace.getXmlFolder());
        EXPECT_EQ(dir.file("a/b/json/"), trace.getJsonFolder());
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/xml")));
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/json")));
        EXPECT_THAT(log.messages(), IsEmpty());
    }
    for (const char* off : {"Off", "off", "true", "oN", "On ", "1"})
    {
        TempFolder dir;
        C_LogTrace trace;
        LogCapture log;
        trace.init(dir.file("xml"), dir.file("json"), off);
        EXPECT_FALSE(trace.isEnabled()) << off;
        EXPECT_THAT(log.messages(), ElementsAre("INFO|LogTrace is disabled"));
        trace.logXMLANDJSON(kItemQuery);
        trace.logXMLANDJSON(kItemQuery, "X", "<x/>");
        EXPECT_THAT(TempFolder::list(dir.path()), IsEmpty()) << off;
    }
}

TEST_F(LogTrace, AMessageBecomesAnXmlAndAJsonFile)
{
    enable(m_trace);
    m_trace.logXMLANDJSON(kItemQuery);

    const std::vector<std::string> xml = TempFolder::list(xmlFolder());
    const std::vector<std::string> json = TempFolder::list(jsonFolder());
    ASSERT_THAT(xml, SizeIs(1));
    ASSERT_THAT(json, SizeIs(1));
    std::string time;
    ASSERT_TRUE(isTraceName(xml[0], "000001_GETITEMINFO_", ".xml", &time)) << xml[0];
    EXPECT_LT(std::stoi(time.substr(0, 2)), 24);  // hours, minutes, seconds, milliseconds
    EXPECT_LT(std::stoi(time.substr(2, 2)), 60);
    EXPECT_LT(std::stoi(time.substr(4, 2)), 61);
    EXPECT_EQ(xml[0].substr(0, xml[0].size() - 4) + ".json", json[0]);
    EXPECT_EQ(kItemQueryXml, TempFolder::read(m_trace.getXmlFolder() + xml[0]));
    EXPECT_EQ(kItemQuery.substr(kItemQuery.find('{')), TempFolder::read(m_trace.getJsonFolder() + json[0]));

    // A message whose XML form the caller has; the next number.
    m_trace.logXMLANDJSON("AppId=Main|{\"x\":1}", "DATA", "<item name=\"a\"/>");
    const std::vector<std::string> data = filesWith(xmlFolder(), "_DATA_");
    ASSERT_THAT(data, SizeIs(1));
    EXPECT_EQ(2u, numberOf(data[0]));
    EXPECT_EQ("<item name=\"a\"/>", TempFolder::read(m_trace.getXmlFolder() + data[0]));
    EXPECT_THAT(filesWith(jsonFolder(), "000002_DATA_"), SizeIs(1));
}

TEST_F(LogTrace, JsonMessagesInXmlForm)
{
    struct Case
    {
        const char* what;
        std::string message;
        std::string xml;
        std::string methodName;
    } cases[] = {
        {"an item query", kItemQuery, kItemQueryXml, "GETITEMINFO"},
        {"no method member: the outer level", "AppId=A|{\"name\":\"Ping\",\"Visible\":true,\"WndId\":3,\"other\":1}",
         kXmlHead + " name=\"Ping\" WndId=\"3\" Visible=\"true\"></method>", "PING"},
        {"every member, in the listed order",
         "{\"method\":{\"Visible\":\"v\",\"containerId\":\"c\",\"selected\":1,\"XmlProcessing\":0,\"DisplayType\":2,"
         "\"VRepository\":\"r\",\"FileName\":\"f\",\"DocumentId\":\"d\",\"AppName\":\"a\",\"ItemName\":\"i\","
         "\"Type\":\"t\",\"title\":\"T\",\"WndStyle\":4,\"appId\":\"A\",\"DocId\":\"D\",\"WndId\":5,\"name\":\"n\"}}",
         kXmlHead + " name=\"n\" WndId=\"5\" DocId=\"D\" appId=\"A\" WndStyle=\"4\" title=\"T\" Type=\"t\" "
                    "ItemName=\"i\" AppName=\"a\" DocumentId=\"d\" FileName=\"f\" VRepository=\"r\" "
                    "DisplayType=\"2\" XmlProcessing=\"0\" selected=\"1\" containerId=\"c\" Visible=\"v\"></method>",
         "N"},
        {"values are not escaped", "AppId=A|{\"method\":{\"name\":\"ShowMsg\",\"title\":\"say \\\"hi\\\" <&>\"}}",
         kXmlHead + " name=\"ShowMsg\" title=\"say \"hi\" <&>\"></method>", "SHOWMSG"},
        {"no name", "{\"method\":{\"appId\":\"A\"}}", kXmlHead + " appId=\"A\"></method>", ""},
        {"not JSON after the brace", "AppId=A|{\"method\": ", kXmlHead, ""},
        {"no brace", "AppId=A|none", "", ""},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        std::string xml;
        std::string methodName;
        C_LogTrace::JSON2XML(c.message, xml, methodName);
        EXPECT_EQ(c.xml, xml) << c.what;
        EXPECT_EQ(c.methodName, methodName) << c.what;
        if (c.xml == kXmlHead)
        {
            EXPECT_TRUE(log.hasPrefix("FATAL", "Exception : ")) << c.what;
        }
    }

    LogCapture log;
    std::string xml;
    std::string methodName;
    C_LogTrace::JSON2XML("AppId=A|none", xml, methodName);
    EXPECT_THAT(log.messages(),
                ElementsAre("DEBUG|Not a valid JSON input: ", "FATAL|Exception : Not a valid JSON input"));

    // A "method" member that is not an object: logged, the outer level used.
    log.clear();
    C_LogTrace::JSON2XML("{\"method\":\"x\",\"name\":\"Outer\"}", xml, methodName);
    EXPECT_EQ(kXmlHead + " name=\"Outer\"></method>", xml);
    EXPECT_EQ("OUTER", methodName);
    EXPECT_TRUE(log.hasPrefix("FATAL", "Exception : "));
}

TEST_F(LogTrace, WhatCannotBeConvertedIsTracedAsFarAsItGoes)
{
    enable(m_trace);
    LogCapture log;
    m_trace.logXMLANDJSON("AppId=Main|garbage");
    EXPECT_THAT(TempFolder::list(xmlFolder()), IsEmpty());
    EXPECT_THAT(TempFolder::list(jsonFolder()), IsEmpty());
    EXPECT_THAT(log.messages(),
                ElementsAre("DEBUG|Not a valid JSON input: ", "FATAL|Exception : Not a valid JSON input",
                            "DEBUG|conversion JSON to XML : empty result"));

    // Unreadable JSON: both files, with an empty method name.
    m_trace.logXMLANDJSON("AppId=Main|{\"method\": ");
    const std::vector<std::string> xml = TempFolder::list(xmlFolder());
    const std::vector<std::string> json = TempFolder::list(jsonFolder());
    ASSERT_THAT(xml, SizeIs(1));
    ASSERT_THAT(json, SizeIs(1));
    EXPECT_TRUE(isTraceName(xml[0], "000002__", ".xml")) << xml[0];
    EXPECT_EQ(kXmlHead, TempFolder::read(m_trace.getXmlFolder() + xml[0]));
    EXPECT_EQ("{\"method\": ", TempFolder::read(m_trace.getJsonFolder() + json[0]));
}

TEST_F(LogTrace, NumberingContinuesFromTheFilesPresent)
{
    struct Case
    {
        std::vector<std::string> xml;   // entries already in the XML folder
        std::vector<std::string> json;  // and in the JSON folder
        unsigned first;                 // the number of the next message
    } cases[] = {
        {{}, {}, 1},
        {{"000041_X_000000000.xml"}, {}, 42},
        {{}, {"000041_X_000000000.json"}, 42},
        {{"000010_A.xml"}, {"000041_B.json"}, 42},
        {{"000041_B.xml"}, {"000010_A.json"}, 42},
        {{"000041_A.xml", "000007_B.xml", "000040_C.xml"}, {}, 42},
        {{"abc"}, {}, 1},
        {{"12345"}, {}, 1},          // five characters or fewer: no number read
        {{"123456"}, {}, 123457},
        {{"12a456_X.xml"}, {}, 13},  // reading stops at the first non-digit
        {{"X12345_X.xml"}, {}, 1},
        {{"999999_X_000000000.xml"}, {}, 1000000},
        {{"1000000_X_000000000.xml"}, {}, 100001},  // only six characters are read back
    };
    for (const auto& c : cases)
    {
        TempFolder dir;
        for (const std::string& name : c.xml)
            dir.write("xml/" + name, "");
        for (const std::string& name : c.json)
            dir.write("json/" + name, "");
        C_LogTrace trace;
        trace.init(dir.file("xml"), dir.file("json"), "On");
        trace.logXMLANDJSON(kItemQuery);
        const std::vector<std::string> written = filesWith(dir.file("xml"), "GETITEMINFO");
        ASSERT_THAT(written, SizeIs(1));
        EXPECT_EQ(c.first, numberOf(written[0])) << written[0];
        if (c.first >= 1000000)
        {
            EXPECT_EQ(std::to_string(c.first) + "_", written[0].substr(0, 8));
        }
    }

    // Within a process: one more than the last, or past what others wrote.
    enable(m_trace);
    m_trace.logXMLANDJSON(kItemQuery, "A", "<a/>");
    m_trace.logXMLANDJSON(kItemQuery, "B", "<b/>");
    m_dir.write("traces/json/000100_OTHER_000000000.json", "");
    m_trace.logXMLANDJSON(kItemQuery, "C", "<c/>");
    EXPECT_EQ(1u, numberOf(filesWith(xmlFolder(), "_A_").at(0)));
    EXPECT_EQ(2u, numberOf(filesWith(xmlFolder(), "_B_").at(0)));
    EXPECT_EQ(101u, numberOf(filesWith(xmlFolder(), "_C_").at(0)));
}

TEST_F(LogTrace, AFolderSettingEndingWithASlash)
{
    m_trace.init(m_dir.file("xml/"), m_dir.file("json/"), "On");
    EXPECT_EQ(m_dir.file("xml//"), m_trace.getXmlFolder());
    m_trace.logXMLANDJSON(kItemQuery);
    EXPECT_THAT(TempFolder::list(m_dir.file("xml")), SizeIs(1));
    EXPECT_THAT(TempFolder::list(m_dir.file("json")), SizeIs(1));
}

TEST_F(LogTrace, MethodNamesCannotLeaveTheFolder)
{
    enable(m_trace);
    struct Case
    {
        std::string methodName;
        std::string inFileName;
    } cases[] = {
        {"GETITEMINFO", "GETITEMINFO"},
        {"A-b_9", "A-b_9"},
        {"../../../tmp/x", "_________tmp_x"},
        {"a/b\\c d.e", "a_b_c_d_e"},
        {"\xE9t\xE9", "_t_"},
    };
    unsigned number = 0;
    for (const auto& c : cases)
    {
        m_trace.logXMLANDJSON(kItemQuery, c.methodName, "<x/>");
        ++number;
        const std::string prefix = "00000" + std::to_string(number) + "_" + c.inFileName + "_";
        EXPECT_THAT(filesWith(xmlFolder(), prefix), SizeIs(1)) << c.methodName;
        EXPECT_THAT(filesWith(jsonFolder(), prefix), SizeIs(1)) << c.methodName;
    }
    m_trace.logXMLANDJSON("AppId=A|{\"name\":\"../x\"}");
    EXPECT_THAT(filesWith(xmlFolder(), "000006____X_"), SizeIs(1));
    EXPECT_THAT(TempFolder::list(m_dir.path()), ElementsAre("traces"));
    EXPECT_THAT(TempFolder::list(m_dir.file("traces")), ElementsAre("json", "xml"));
}

TEST_F(LogTrace, RemovesBothFoldersWithTheirContent)
{
    enable(m_trace);
    m_trace.logXMLANDJSON(kItemQuery);
    m_dir.write("traces/xml/sub/file.txt", "x");
    EXPECT_TRUE(m_trace.removeLogTrace());
    EXPECT_FALSE(std::filesystem::exists(xmlFolder()));
    EXPECT_FALSE(std::filesystem::exists(jsonFolder()));
    EXPECT_TRUE(m_trace.removeLogTrace());  // nothing left to remove

    C_LogTrace disabled;
    EXPECT_TRUE(disabled.removeLogTrace());

    // Tracing goes on afterwards: the folders come back.
    m_trace.logXMLANDJSON(kItemQuery);
    EXPECT_THAT(TempFolder::list(xmlFolder()), SizeIs(1));
}

TEST_F(LogTrace, AFilesystemRootIsNeverRemoved)
{
    std::filesystem::create_directory_symlink("/", m_dir.file("toRoot"));
    m_dir.write("traces/xml/a", "");
    struct Case
    {
        std::string folder;
        bool root;
    } cases[] = {
        {"/", true},
        {"//", true},
        {"/./", true},
        {"/tmp/../", true},
        {m_dir.file("toRoot/"), true},
        {m_dir.file("toRoot/tmp/.."), true},
        {m_dir.file("missing/"), true},  // cannot tell: not removed either
        {m_dir.file("traces/xml/"), false},
        {"/tmp/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.root, C_LogTrace::isFilesystemRoot(c.folder)) << c.folder;
}

TEST_F(LogTrace, AFailedWriteLosesThatFileOnly)
{
    enable(m_trace);
    std::filesystem::remove_all(xmlFolder());
    m_dir.write("traces/xml", "a file where the folder was");
    LogCapture log;
    m_trace.logXMLANDJSON(kItemQuery);
    EXPECT_THAT(TempFolder::list(jsonFolder()), SizeIs(1));
    bool writeFailure = false;
    for (const qvztest::LogLine& line : log.lines())
        if (line.location == "C_LogTrace::writeXMLLog" && line.level == "FATAL" &&
            line.message.compare(0, 12, "Exception : ") == 0)
            writeFailure = true;
    EXPECT_TRUE(writeFailure);
}

TEST_F(LogTrace, ThreadsAndInstancesNeverShareANumber)
{
    C_LogTrace other;
    enable(m_trace);
    enable(other);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            C_LogTrace& trace = t % 2 == 0 ? m_trace : other;
            for (int i = 0; i < 25; ++i)
                trace.logXMLANDJSON(kItemQuery, "T" + std::to_string(t), "<x/>");
        });
    for (auto& thread : threads)
        thread.join();
    expectNumbersOneTo(100);
}

TEST_F(LogTrace, ProcessesNeverShareANumber)
{
    const int kProcesses = 3;
    const int kMessages = 60;
    int start[2];
    ASSERT_EQ(0, pipe(start));
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child)
    {
        const pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0)
        {
            close(start[1]);
            C_LogTrace trace;
            enable(trace);
            char go = 0;
            if (read(start[0], &go, 1) != 1)
                _exit(2);
            for (int i = 0; i < kMessages; ++i)
                trace.logXMLANDJSON(kItemQuery, "P" + std::to_string(child), "<x/>");
            _exit(0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    EXPECT_EQ(kProcesses, write(start[1], "gogogo", kProcesses));  // all start at once
    close(start[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const pid_t pid : children)
    {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a tracing process did not finish";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    expectNumbersOneTo(kProcesses * kMessages);

    struct stat lockFile;
    ASSERT_EQ(0, stat(C_LogTrace::lockFilePath(), &lockFile));
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
}

} // namespace
