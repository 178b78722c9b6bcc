// C_LogTrace: switching, file names, numbering across processes and what it
// costs, the cross-process lock, the XML form of JSON messages, failures.
#include "C_LogTrace.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace {

using qvztest::LogCapture;
using qvztest::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Checks a tracer that stores one message as an XML file and a JSON file under the same number,
// unique between threads, tracer objects and processes. Tests call init with two folders and "On",
// send messages through logXMLANDJSON and read the folders back. File names carry the evidence:
// helpers pick files by the method name and parse the number in front. ruleNumber works out the
// expected number from the folder contents, so the tracer's own bookkeeping can be compared with
// it. Calls that might block on the lock run behind returnsWithin or a deadline, which turns a
// hang into a failure.
const std::string kItemQuery =
    "AppId=Main|{\"method\": {\"name\": \"GetItemInfo\",\"appId\":\"Main\",\"WndId\": \"3\",\"ItemName\": \"Btn1\"}}";
// The attributes follow the tracer's fixed order and not the message's: WndId comes before appId
// here although the JSON has them the other way round.
const std::string kItemQueryXml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method name=\"GetItemInfo\" WndId=\"3\" "
                                "appId=\"Main\" ItemName=\"Btn1\"></method>";
// Deliberately stops before the closing bracket: on its own it is what remains when the JSON
// cannot be read, and the complete expected texts are built by appending to it.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><method";

// Parses all characters before the first underscore, so "1000000_X" gives 1000000, where the
// tracer reads back six digits only. A name that does not begin with a number makes stoul throw.
unsigned numberOf(const std::string& fileName)
{
    return static_cast<unsigned>(std::stoul(fileName.substr(0, fileName.find('_'))));
}

// `name` is `head`, nine digits of time and `extension`; `time` gets them.
bool isTraceName(const std::string& name, const std::string& head, const std::string& extension,
                 std::string* time = nullptr)
{
    // The length is compared first, so the later positions are known to exist.
    // "000001_GETITEMINFO_" has 19 characters, which with nine digits and ".xml" makes 32.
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
    // Callers put underscores around `part`, as in "_A_", so that a method name is matched whole
    // and not as a piece of a longer one.
    for (const std::string& name : TempFolder::list(folder))
        if (name.find(part) != std::string::npos)
            found.push_back(name);
    return found;
}

// The number of the one file of `folder` whose name holds `part`; 0 for none.
unsigned numberWith(const std::string& folder, const std::string& part)
{
    const std::vector<std::string> found = filesWith(folder, part);
    // A soft check, so the caller goes on with 0 when the file is missing or not unique. Numbering
    // starts at 1, so 0 cannot pass for a real number.
    EXPECT_EQ(1u, found.size()) << part;
    return found.size() == 1 ? numberOf(found[0]) : 0;
}

// What the numbering rule gives the next message of a tracer whose last
// message had the number `last`, from what the folders hold now.
unsigned ruleNumber(unsigned last, const std::string& xmlFolder, const std::string& jsonFolder)
{
    const auto next = [](const std::string& folder) -> unsigned {
        const std::vector<std::string> names = TempFolder::list(folder);
        // Only the last name in the listing counts. With five characters or fewer it gives 1, even
        // if files with higher numbers stand before it.
        if (names.empty() || names.back().size() <= 5)
            return 1;
        unsigned number = 0;
        // Reads at most six leading digits: "12a456_X.xml" yields 12 and so 13, "1000000_X" yields
        // 100000 and so 100001, and a name beginning with a letter yields 0 and so 1.
        for (std::size_t i = 0; i < 6 && std::isdigit(static_cast<unsigned char>(names.back()[i])); ++i)
            number = number * 10 + static_cast<unsigned>(names.back()[i] - '0');
        return number + 1;
    };
    const unsigned x = next(xmlFolder);
    const unsigned j = next(jsonFolder);
    // A tracer does not go back when files vanish: with last 101 and both folders empty, x and j
    // are 1 and the result is 102. With last 1 and a foreign file 000100, x is 101 and wins.
    if (last >= x && last >= j)
        return last + 1;
    return std::max(x, j);
}

// Runs `call` on a thread of its own; false when it has not returned within
// `bound`, and then `release` is repeated until it has.
bool returnsWithin(std::chrono::seconds bound, const std::function<void()>& call, const std::function<void()>& release)
{
    // The future of std::async waits in its destructor for the call to end. Returning while the
    // call is blocked would therefore hang here, which is why the loop below must free it first.
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(bound) == std::future_status::ready)
        return true;
    // Repeated because one release may come before the call has reached the point where it blocks,
    // and would then have no effect.
    do
        release();
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return false;
}

// Holds the flock of `path` in a process of its own until destroyed.
class LockHolder
{
public:
    // Returns once the child has reported over the pipe that it has the lock, or has ended without
    // it, so a test does not race with the locking.
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0)
        {
            // The kernel kills the child when its parent dies, so an aborted test run leaves no
            // process behind that holds the lock.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
            // The byte is sent only after flock has succeeded. On failure the child exits, its end
            // of the pipe closes and the parent reads nothing.
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        // The parent must give up its own write end before reading; otherwise the read would wait
        // forever for a child that failed.
        close(ready[1]);
        char x = 0;
        holding = pid > 0 && read(ready[0], &x, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() { release(); }
    // Two copies would kill and reap the same process id, which may belong to another process by
    // the second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release()
    {
        // Makes repeated calls harmless, which returnsWithin and the destructor need. It also
        // keeps kill from receiving -1, which would address every process the user may signal.
        if (pid <= 0)
            return;
        // The lock goes with the child's last descriptor when the process ends. Waiting for the
        // child ensures that this has happened by the time release returns.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Stays false when the fork, the open or the lock failed; a test has to check it before it
    // relies on the lock being held.
    bool holding = false;

private:
    pid_t pid = -1;
};

class LogTrace : public ::testing::Test
{
protected:
    // The member tracer starts disabled, so each test that wants files from it calls this first;
    // other tracer objects are pointed at the same two folders in the same way.
    void enable(C_LogTrace& trace) const { trace.init(xmlFolder(), jsonFolder(), "On"); }
    std::string xmlFolder() const { return sandbox.file("traces/xml"); }
    std::string jsonFolder() const { return sandbox.file("traces/json"); }

    // Every number in both folders appears once, and they are 1 to `count`.
    void expectNumbersOneTo(unsigned count) const
    {
        for (const std::string& folder : {xmlFolder(), jsonFolder()})
        {
            const std::vector<std::string> names = TempFolder::list(folder);
            std::set<unsigned> numbers;
            for (const std::string& name : names)
                numbers.insert(numberOf(name));
            // Four checks together prove that there are no gaps: `count` files, `count` different
            // numbers, lowest 1 and highest `count`. The second is an ASSERT because an empty set
            // has no first element to read.
            EXPECT_EQ(count, names.size()) << folder;
            ASSERT_EQ(count, numbers.size()) << folder << ": a number was used twice";
            EXPECT_EQ(1u, *numbers.begin());
            EXPECT_EQ(count, *numbers.rbegin());
        }
    }

    // Declared before the tracer and so destroyed after it: the folder outlives the object that
    // works in it.
    TempFolder sandbox;
    C_LogTrace tracer;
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
    // Only the three spellings above count. "oN" and "On " with a trailing space switch tracing
    // off just as "Off" does.
    for (const char* off : {"Off", "off", "true", "oN", "On ", "1"})
    {
        TempFolder dir;
        C_LogTrace trace;
        LogCapture log;
        trace.init(dir.file("xml"), dir.file("json"), off);
        EXPECT_FALSE(trace.isEnabled()) << off;
        EXPECT_THAT(log.messages(), ElementsAre("INFO|LogTrace is disabled"));
        // Both overloads must be silent when tracing is off. The empty listing also shows that a
        // disabled init creates no folders.
        trace.logXMLANDJSON(kItemQuery);
        trace.logXMLANDJSON(kItemQuery, "X", "<x/>");
        EXPECT_THAT(TempFolder::list(dir.path()), IsEmpty()) << off;
    }
}

TEST_F(LogTrace, AMessageBecomesAnXmlAndAJsonFile)
{
    enable(tracer);
    tracer.logXMLANDJSON(kItemQuery);

    const std::vector<std::string> xml = TempFolder::list(xmlFolder());
    const std::vector<std::string> json = TempFolder::list(jsonFolder());
    ASSERT_THAT(xml, SizeIs(1));
    ASSERT_THAT(json, SizeIs(1));
    std::string time;
    // The name is a six-digit number, the method name in capitals and nine digits of time, joined
    // by underscores.
    ASSERT_TRUE(isTraceName(xml[0], "000001_GETITEMINFO_", ".xml", &time)) << xml[0];
    EXPECT_LT(std::stoi(time.substr(0, 2)), 24);  // hours, minutes, seconds, milliseconds
    EXPECT_LT(std::stoi(time.substr(2, 2)), 60);
    // The limit is 61 and not 60 because the C library's seconds may read 60 in a leap second.
    EXPECT_LT(std::stoi(time.substr(4, 2)), 61);
    // The two files differ in extension alone, so they share the time as well; it must be taken
    // once per message and not once per file.
    EXPECT_EQ(xml[0].substr(0, xml[0].size() - 4) + ".json", json[0]);
    EXPECT_EQ(kItemQueryXml, TempFolder::read(tracer.getXmlFolder() + xml[0]));
    // The JSON file starts at the first brace: the "AppId=Main|" in front of it is cut off.
    EXPECT_EQ(kItemQuery.substr(kItemQuery.find('{')), TempFolder::read(tracer.getJsonFolder() + json[0]));

    // A message whose XML form the caller has; the next number.
    tracer.logXMLANDJSON("AppId=Main|{\"x\":1}", "DATA", "<item name=\"a\"/>");
    const std::vector<std::string> data = filesWith(xmlFolder(), "_DATA_");
    ASSERT_THAT(data, SizeIs(1));
    EXPECT_EQ(2u, numberOf(data[0]));
    EXPECT_EQ("<item name=\"a\"/>", TempFolder::read(tracer.getXmlFolder() + data[0]));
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
        // A static function that needs neither init nor folders. It returns the method name in
        // capitals while the name attribute keeps its spelling: "Ping" gives name="Ping" and PING.
        C_LogTrace::JSON2XML(c.message, xml, methodName);
        EXPECT_EQ(c.xml, xml) << c.what;
        EXPECT_EQ(c.methodName, methodName) << c.what;
        // A bare head is expected only where the text after the brace cannot be read as JSON, and
        // there the exception must have been logged as well.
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
    enable(tracer);
    LogCapture log;
    // Without a brace there is no JSON part, so the XML form is empty and neither file is written.
    tracer.logXMLANDJSON("AppId=Main|garbage");
    EXPECT_THAT(TempFolder::list(xmlFolder()), IsEmpty());
    EXPECT_THAT(TempFolder::list(jsonFolder()), IsEmpty());
    EXPECT_THAT(log.messages(),
                ElementsAre("DEBUG|Not a valid JSON input: ", "FATAL|Exception : Not a valid JSON input",
                            "DEBUG|conversion JSON to XML : empty result"));

    // Unreadable JSON: both files, with an empty method name.
    tracer.logXMLANDJSON("AppId=Main|{\"method\": ");
    const std::vector<std::string> xml = TempFolder::list(xmlFolder());
    const std::vector<std::string> json = TempFolder::list(jsonFolder());
    ASSERT_THAT(xml, SizeIs(1));
    ASSERT_THAT(json, SizeIs(1));
    // The message without a brace took number 1 although it wrote nothing, so this one is 000002.
    // The two underscores in a row enclose the empty method name.
    EXPECT_TRUE(isTraceName(xml[0], "000002__", ".xml")) << xml[0];
    EXPECT_EQ(kXmlHead, TempFolder::read(tracer.getXmlFolder() + xml[0]));
    EXPECT_EQ("{\"method\": ", TempFolder::read(tracer.getJsonFolder() + json[0]));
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
        // The files are empty because numbering goes by their names alone.
        for (const std::string& name : c.xml)
            dir.write("xml/" + name, "");
        for (const std::string& name : c.json)
            dir.write("json/" + name, "");
        // A new tracer has no last number of its own, so the result depends on the folders only;
        // the higher of the two decides, whichever folder it is in.
        C_LogTrace trace;
        trace.init(dir.file("xml"), dir.file("json"), "On");
        trace.logXMLANDJSON(kItemQuery);
        const std::vector<std::string> written = filesWith(dir.file("xml"), "GETITEMINFO");
        ASSERT_THAT(written, SizeIs(1));
        EXPECT_EQ(c.first, numberOf(written[0])) << written[0];
        // Past 999999 the number is not cut or wrapped: the name simply becomes one digit longer.
        if (c.first >= 1000000)
        {
            EXPECT_EQ(std::to_string(c.first) + "_", written[0].substr(0, 8));
        }
    }

    // Within a process: one more than the last, or past what others wrote.
    enable(tracer);
    tracer.logXMLANDJSON(kItemQuery, "A", "<a/>");
    tracer.logXMLANDJSON(kItemQuery, "B", "<b/>");
    // The foreign file lies in the JSON folder only, yet the next XML file gets 101 too, because
    // the two files of a message share one number.
    sandbox.write("traces/json/000100_OTHER_000000000.json", "");
    tracer.logXMLANDJSON(kItemQuery, "C", "<c/>");
    EXPECT_EQ(1u, numberOf(filesWith(xmlFolder(), "_A_").at(0)));
    EXPECT_EQ(2u, numberOf(filesWith(xmlFolder(), "_B_").at(0)));
    EXPECT_EQ(101u, numberOf(filesWith(xmlFolder(), "_C_").at(0)));
}

TEST_F(LogTrace, ALockThatIsNotARegularFileIsRefusedAtOnce)
{
    const std::string target = sandbox.write("target.lock", "");
    const std::string fifo = sandbox.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case
    {
        const char* what;
        // Returns 0 on success like the system calls it wraps, so the ASSERT in the loop can check
        // each kind of file the same way.
        std::function<int(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"a link to a regular file", [&](const std::string& path) { return symlink(target.c_str(), path.c_str()); }},
        {"a link to a FIFO", [&](const std::string& path) { return symlink(fifo.c_str(), path.c_str()); }},
        {"a folder", [](const std::string& path) { return mkdir(path.c_str(), 0700); }},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Each case has a lock path of its own, because mkfifo, symlink and mkdir fail when the
        // name already exists.
        const std::string lockFile = sandbox.file("lock" + std::to_string(++index));
        ASSERT_EQ(0, c.make(lockFile)) << c.what;
        C_LogTrace trace(lockFile, std::chrono::milliseconds(100));
        enable(trace);
        LogCapture log;
        EXPECT_TRUE(returnsWithin(
            std::chrono::seconds(10), [&] { trace.logXMLANDJSON(kItemQuery); },
            [&] {
                // A writer lets a reader blocked in open go on.
                const int writer = open(lockFile.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    close(writer);
            }))
            << c.what;
        // One line and no more, and not the one about waiting: the file type settles the matter,
        // not the 100 ms limit. A link is refused even when its target is a regular file.
        EXPECT_THAT(log.messages(),
                    ElementsAre("ERROR|Message not traced: the lock " + lockFile + " is not a regular file"))
            << c.what;
        EXPECT_THAT(TempFolder::list(xmlFolder()), IsEmpty()) << c.what;
        EXPECT_THAT(TempFolder::list(jsonFolder()), IsEmpty()) << c.what;
    }
}

TEST_F(LogTrace, AHolderThatNeverReleasesCostsOnlyTheMessagesThatWaitedForIt)
{
    const std::string lockFile = sandbox.file("trace.lock");
    C_LogTrace trace(lockFile, std::chrono::milliseconds(100));
    enable(trace);
    trace.logXMLANDJSON(kItemQuery, "FIRST", "<x/>");

    // Another open file description holds the lock, as another process would.
    const int holder = open(lockFile.c_str(), O_RDONLY);
    // The open above does not create the file: it relies on the first message having left the lock
    // file behind.
    ASSERT_LE(0, holder);
    // A flock belongs to the open file description, so this one conflicts with the tracer's own
    // descriptor although both are in the same process.
    ASSERT_EQ(0, flock(holder, LOCK_EX));
    LogCapture log;
    EXPECT_TRUE(returnsWithin(
        std::chrono::seconds(10),
        [&] {
            // The second caller waits behind the first within the process.
            std::thread second([&] { trace.logXMLANDJSON(kItemQuery, "SKIPPED", "<x/>"); });
            trace.logXMLANDJSON(kItemQuery, "SKIPPED", "<x/>");
            second.join();
        },
        [&] { flock(holder, LOCK_UN); }));
    // Two lines for two messages: each gives up for itself and reports the limit given to the
    // constructor.
    EXPECT_EQ(2u, log.count("ERROR|Message not traced: the lock " + lockFile + " was not obtained within 100 ms"));
    EXPECT_THAT(filesWith(xmlFolder(), "SKIPPED"), IsEmpty());
    EXPECT_THAT(filesWith(jsonFolder(), "SKIPPED"), IsEmpty());

    // Once it is free again, the numbering goes on where it was.
    flock(holder, LOCK_UN);
    close(holder);
    trace.logXMLANDJSON(kItemQuery, "AFTER", "<x/>");
    // The skipped messages used up no number, since numbers are given out under the lock: FIRST
    // had 1 and this one has 2.
    EXPECT_EQ(2u, numberWith(xmlFolder(), "_AFTER_"));
}

TEST_F(LogTrace, ByDefaultAnotherProcessHoldingTheLockDelaysAMessageByTwoSeconds)
{
    EXPECT_EQ(std::chrono::milliseconds(2000), C_LogTrace::defaultLockWait);
    const std::string lockFile = sandbox.file("trace.lock");
    LockHolder holder(lockFile);
    ASSERT_TRUE(holder.holding);
    C_LogTrace trace(lockFile);
    enable(trace);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(returnsWithin(
        std::chrono::seconds(30), [&] { trace.logXMLANDJSON(kItemQuery); }, [&] { holder.release(); }));
    // Checks the lower limit on the default wait; the 30 seconds above are a wide upper bound that
    // keeps a slow machine from failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, C_LogTrace::defaultLockWait);
    EXPECT_TRUE(log.has("ERROR|Message not traced: the lock " + lockFile + " was not obtained within 2000 ms"));
    EXPECT_THAT(TempFolder::list(xmlFolder()), IsEmpty());
}

TEST_F(LogTrace, AMessageListsNoFolderHoweverManyFilesItHolds)
{
    // Two tracers take turns, as two processes would.
    C_LogTrace other;
    enable(tracer);
    enable(other);
    unsigned long long scansAfter100 = 0;
    // Odd rounds go to one tracer and even rounds to the other, so each has to learn of the
    // other's latest file before it can number its own.
    for (unsigned i = 1; i <= 5000; ++i)
    {
        (i % 2 == 1 ? tracer : other).logXMLANDJSON(kItemQuery, "M", "<x/>");
        if (i == 100)
            scansAfter100 = tracer.folderScans() + other.folderScans();
    }
    // Two tracers times two folders. The next check shows that the remaining 4,900 messages add no
    // listing, so the cost of a message does not grow with the folder.
    EXPECT_EQ(4u, scansAfter100);  // each tracer listed each folder once
    EXPECT_EQ(scansAfter100, tracer.folderScans() + other.folderScans());
    expectNumbersOneTo(5000);

    // A tracer that starts beside 5,000 files lists them once too.
    C_LogTrace late;
    enable(late);
    for (int i = 0; i < 3; ++i)
        late.logXMLANDJSON(kItemQuery, "LATE" + std::to_string(i), "<x/>");
    EXPECT_EQ(2u, late.folderScans());
    // LATE0, LATE1 and LATE2 follow the 5,000 files as 5001, 5002 and 5003.
    EXPECT_EQ(5003u, numberWith(xmlFolder(), "_LATE2_"));
}

TEST_F(LogTrace, NumbersFollowWhatOthersDoInTheFolders)
{
    C_LogTrace other;
    enable(tracer);
    enable(other);
    // Lies in the same sandbox but outside the traced folders, so that a rename can move entries
    // in and out in one step without a copy.
    const std::string elsewhere = sandbox.file("elsewhere");
    std::filesystem::create_directories(elsewhere);
    namespace fs = std::filesystem;
    // Joins folder and name without a separator, so it needs the getters' paths, which end with a
    // slash; xmlFolder() and jsonFolder() do not.
    const auto lastOf = [](const std::string& folder) { return folder + TempFolder::list(folder).back(); };
    struct Step
    {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"a higher file added", [&] { sandbox.write("traces/xml/000100_X_000000000.xml", ""); }},
        {"a higher folder added", [&] { fs::create_directory(jsonFolder() + "/000200_dir"); }},
        {"the last entries removed", [&] {
             // Entries vanish from the end of both folders, two of them from the JSON folder, so
             // the last names differ between the folders and lie below the numbers already given
             // out.
             fs::remove_all(lastOf(tracer.getXmlFolder()));
             fs::remove_all(lastOf(tracer.getJsonFolder()));
             fs::remove_all(lastOf(tracer.getJsonFolder()));
         }},
        {"the last entry renamed lower", [&] {
             fs::rename(lastOf(tracer.getXmlFolder()), tracer.getXmlFolder() + "000001_renamed");
         }},
        {"a file moved in", [&] {
             sandbox.write("elsewhere/moved", "");
             fs::rename(elsewhere + "/moved", jsonFolder() + "/000500_moved.json");
         }},
        {"a short name added", [&] { sandbox.write("traces/xml/99999", ""); }},
        {"seven digits", [&] { sandbox.write("traces/xml/1000000_X_000000000.xml", ""); }},
        {"everything removed", [&] {
             for (const std::string& folder : {xmlFolder(), jsonFolder()})
                 for (const std::string& name : TempFolder::list(folder))
                     fs::remove_all(folder + "/" + name);
         }},
        {"both folders removed", [&] { fs::remove_all(sandbox.file("traces")); }},
        {"a folder replaced", [&] {
             // The old directory lives on under another name. A tracer that kept following it
             // would miss the new directory that now has the path.
             fs::rename(xmlFolder(), elsewhere + "/old");
             sandbox.write("traces/xml/000042_A.xml", "");
         }},
        {"a folder replaced by a link", [&] {
             sandbox.write("elsewhere/json/000900_X.json", "");
             fs::remove_all(jsonFolder());
             fs::create_directory_symlink(elsewhere + "/json", jsonFolder());
         }},
        {"a folder replaced together with its parent", [&] {
             // Here the traced folders themselves are not renamed, only the one above them, yet
             // their paths lead to new directories afterwards.
             fs::rename(sandbox.file("traces"), elsewhere + "/traces");
             sandbox.write("traces/xml/000003_X.xml", "");
             sandbox.write("traces/json/000004_X.json", "");
         }},
    };
    // Kept apart because the rule depends on the tracer's own last number, and the two tracers
    // have different ones.
    unsigned tracerLast = 0;
    unsigned otherLast = 0;
    int index = 0;
    for (const auto& step : steps)
    {
        step.change();
        // The step number and the underscore after it keep the names distinct: "_S1_A_" does not
        // match a file of step 10.
        const std::string name = "S" + std::to_string(++index) + "_";
        // Worked out before the message, since the message changes the folders, and again for the
        // second tracer. After step 1 the tracers stand at 1 and 2; step 2 adds 000100, so they
        // get 101 and 102.
        const unsigned tracerNext = ruleNumber(tracerLast, xmlFolder(), jsonFolder());
        tracer.logXMLANDJSON(kItemQuery, name + "A", "<x/>");
        tracerLast = numberWith(xmlFolder(), "_" + name + "A_");
        EXPECT_EQ(tracerNext, tracerLast) << step.what;
        const unsigned otherNext = ruleNumber(otherLast, xmlFolder(), jsonFolder());
        other.logXMLANDJSON(kItemQuery, name + "B", "<x/>");
        otherLast = numberWith(xmlFolder(), "_" + name + "B_");
        EXPECT_EQ(otherNext, otherLast) << step.what;
    }
}

TEST_F(LogTrace, MoreChangesThanTheSystemKeepsNoticeOfAreListed)
{
    unsigned queued = 0;
    std::istringstream(TempFolder::read("/proc/sys/fs/inotify/max_queued_events")) >> queued;
    // The value stays 0 when no number could be read. A very long queue is skipped because the
    // test would have to create more files than that.
    if (queued == 0 || queued > 100000)
        GTEST_SKIP() << "notification queue of " << queued;
    enable(tracer);
    tracer.logXMLANDJSON(kItemQuery, "FIRST", "<x/>");
    // Files added by another program, more than the queue holds notices of.
    const unsigned added = queued + 100;
    // The numbers continue after FIRST, which has 1, so the last file added is `added` + 1. With a
    // queue of 16384 that is 16485, and AFTER must be 16486.
    for (unsigned i = 2; i <= added + 1; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%06u_X", i);
        const int fd = open((tracer.getXmlFolder() + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_LE(0, fd);
        close(fd);
    }
    tracer.logXMLANDJSON(kItemQuery, "AFTER", "<x/>");
    // When the queue overflows, the notices of the newest files are lost. A tracer that trusted
    // the ones it got would choose a lower number; the right one shows that it listed the folder
    // again.
    EXPECT_EQ(added + 2, numberWith(xmlFolder(), "_AFTER_"));
}

TEST_F(LogTrace, AForkedChildLeavesItsParentTheChangesToFollow)
{
    C_LogTrace other;
    enable(tracer);
    enable(other);
    tracer.logXMLANDJSON(kItemQuery, "FIRST", "<x/>");
    // Gives the first tracer a change it has not yet taken note of when the fork below happens.
    other.logXMLANDJSON(kItemQuery, "OTHER", "<x/>");
    // A message that is numbered and writes nothing.
    ASSERT_EQ(0, qvztest::runInChild([&] {
        tracer.logXMLANDJSON(kItemQuery, "", "");
        return 0;
    }));
    tracer.logXMLANDJSON(kItemQuery, "AFTER", "<x/>");
    // A forked child shares the parent's open descriptors, so a notice it reads is gone for the
    // parent. Had it taken the one about OTHER, the parent would count on from its own 1 and
    // arrive at 2.
    EXPECT_EQ(3u, numberWith(xmlFolder(), "_AFTER_"));
}

TEST_F(LogTrace, AFolderSettingEndingWithASlash)
{
    tracer.init(sandbox.file("xml/"), sandbox.file("json/"), "On");
    // A slash is appended without looking at the end of the setting. The doubled slash is
    // harmless, since the system reads it as one.
    EXPECT_EQ(sandbox.file("xml//"), tracer.getXmlFolder());
    tracer.logXMLANDJSON(kItemQuery);
    EXPECT_THAT(TempFolder::list(sandbox.file("xml")), SizeIs(1));
    EXPECT_THAT(TempFolder::list(sandbox.file("json")), SizeIs(1));
}

TEST_F(LogTrace, MethodNamesCannotLeaveTheFolder)
{
    enable(tracer);
    struct Case
    {
        // Letters, digits, '-' and '_' are kept and each other byte becomes one underscore. The
        // nine characters of "../../../" turn into nine underscores, and no separator is left to
        // leave the folder with.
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
        tracer.logXMLANDJSON(kItemQuery, c.methodName, "<x/>");
        ++number;
        // Five fixed zeros are enough because the cases stay below ten.
        const std::string prefix = "00000" + std::to_string(number) + "_" + c.inFileName + "_";
        EXPECT_THAT(filesWith(xmlFolder(), prefix), SizeIs(1)) << c.methodName;
        EXPECT_THAT(filesWith(jsonFolder(), prefix), SizeIs(1)) << c.methodName;
    }
    tracer.logXMLANDJSON("AppId=A|{\"name\":\"../x\"}");
    // Names taken from the JSON go through the same replacement: "../x" becomes "../X" and then
    // "___X", which with the underscore after the number makes four in a row.
    EXPECT_THAT(filesWith(xmlFolder(), "000006____X_"), SizeIs(1));
    EXPECT_THAT(TempFolder::list(sandbox.path()), ElementsAre("traces"));
    EXPECT_THAT(TempFolder::list(sandbox.file("traces")), ElementsAre("json", "xml"));
}

TEST_F(LogTrace, RemovesBothFoldersWithTheirContent)
{
    enable(tracer);
    tracer.logXMLANDJSON(kItemQuery);
    // A nested folder with a file that the tracer did not write, to show that removal covers the
    // whole tree.
    sandbox.write("traces/xml/sub/file.txt", "x");
    EXPECT_TRUE(tracer.removeLogTrace());
    EXPECT_FALSE(std::filesystem::exists(xmlFolder()));
    EXPECT_FALSE(std::filesystem::exists(jsonFolder()));
    EXPECT_TRUE(tracer.removeLogTrace());  // nothing left to remove

    C_LogTrace disabled;
    EXPECT_TRUE(disabled.removeLogTrace());

    // Tracing goes on afterwards: the folders come back.
    tracer.logXMLANDJSON(kItemQuery);
    // The same tracer is still enabled, so a message after the removal has to create the folders
    // again without another init.
    EXPECT_THAT(TempFolder::list(xmlFolder()), SizeIs(1));
}

TEST_F(LogTrace, AFilesystemRootIsNeverRemoved)
{
    // The test only asks isFilesystemRoot and never calls removeLogTrace on these paths; that must
    // stay so, since the link really leads to the root.
    std::filesystem::create_directory_symlink("/", sandbox.file("toRoot"));
    sandbox.write("traces/xml/a", "");
    struct Case
    {
        std::string folder;
        bool root;
    } cases[] = {
        {"/", true},
        {"//", true},
        {"/./", true},
        {"/tmp/../", true},
        {sandbox.file("toRoot/"), true},
        {sandbox.file("toRoot/tmp/.."), true},
        {sandbox.file("missing/"), true},  // cannot tell: not removed either
        {sandbox.file("traces/xml/"), false},
        {"/tmp/", false},
    };
    // The paths must be resolved and not compared as text: "/tmp/../" and the link both end at the
    // root, while "/tmp/" does not.
    for (const auto& c : cases)
        EXPECT_EQ(c.root, C_LogTrace::isFilesystemRoot(c.folder)) << c.folder;
}

TEST_F(LogTrace, AFailedWriteLosesThatFileOnly)
{
    enable(tracer);
    std::filesystem::remove_all(xmlFolder());
    // A regular file in the folder's place makes the XML write fail even for a privileged user,
    // whom missing permissions would not stop.
    sandbox.write("traces/xml", "a file where the folder was");
    LogCapture log;
    tracer.logXMLANDJSON(kItemQuery);
    EXPECT_THAT(TempFolder::list(jsonFolder()), SizeIs(1));
    bool writeFailure = false;
    // Searches for the line instead of comparing the whole log, because the text after "Exception
    // : " depends on the system error. The 12 is the length of that prefix.
    for (const qvztest::LogLine& line : log.lines())
        if (line.location == "C_LogTrace::writeXMLLog" && line.level == "FATAL" &&
            line.message.compare(0, 12, "Exception : ") == 0)
            writeFailure = true;
    EXPECT_TRUE(writeFailure);
}

TEST_F(LogTrace, ThreadsAndInstancesNeverShareANumber)
{
    C_LogTrace other;
    enable(tracer);
    enable(other);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Even threads share one tracer and odd threads the other, which covers threads within
            // an object and objects within a process at once. Four threads of 25 messages make the
            // 100 expected below.
            C_LogTrace& trace = t % 2 == 0 ? tracer : other;
            for (int i = 0; i < 25; ++i)
                trace.logXMLANDJSON(kItemQuery, "T" + std::to_string(t), "<x/>");
        });
    for (auto& thread : threads)
        thread.join();
    expectNumbersOneTo(100);
}

// An answer's trace: what write's callable traces is numbered in one run,
// whatever other threads trace meanwhile.
TEST_F(LogTrace, AnAnswersTraceIsWrittenWholeUnderTheTracesOwnLock)
{
    enable(tracer);
    std::promise<void> entered;
    std::promise<void> letGo;
    std::shared_future<void> goOn = letGo.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        tracer.write([&] {
            tracer.logXMLANDJSON(kItemQuery, "FIRST", "<a/>");
            entered.set_value();
            goOn.wait_for(std::chrono::seconds(5));
            tracer.logXMLANDJSON(kItemQuery, "FIRST", "<b/>");
        });
    });
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(5)));
    auto second = std::async(std::launch::async,
                             [&] { tracer.write([&] { tracer.logXMLANDJSON(kItemQuery, "SECOND", "<c/>"); }); });
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(200)))
        << "the second answer was traced inside the first";
    letGo.set_value();
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(5)));
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
    std::vector<std::string> order;
    for (const std::string& name : TempFolder::list(xmlFolder()))
        order.push_back(name.substr(0, name.rfind('_')));
    std::sort(order.begin(), order.end());
    EXPECT_THAT(order, ElementsAre("000001_FIRST", "000002_FIRST", "000003_SECOND"));
}

TEST_F(LogTrace, AnAnswersTraceMayWriteAnotherInsideIt)
{
    enable(tracer);
    // In a child: a lock taken twice by its holder would hang it.
    EXPECT_EQ(0, qvztest::runInChild(
                     [&] {
                         tracer.write([&] { tracer.write([&] { tracer.logXMLANDJSON(kItemQuery, "INNER", "<i/>"); }); });
                         return TempFolder::list(xmlFolder()).size() == 1 ? 0 : 1;
                     },
                     std::chrono::seconds(10)));
}

TEST_F(LogTrace, ProcessesNeverShareANumber)
{
    const int kProcesses = 3;
    const int kMessages = 60;
    // The pipe is a starting gate: the children block on reading it until the parent has forked
    // them all, so that their messages really compete.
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
            // Created after the fork, so each process has a tracer with its own state and not a
            // copy of its parent's.
            C_LogTrace trace;
            enable(trace);
            char go = 0;
            if (read(start[0], &go, 1) != 1)
                _exit(2);
            for (int i = 0; i < kMessages; ++i)
                trace.logXMLANDJSON(kItemQuery, "P" + std::to_string(child), "<x/>");
            // Leaves without running the exit handlers or the fixture's destructor, which would
            // act in the child on what belongs to the parent, such as the sandbox folder.
            _exit(0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    // Sends three bytes, and each child takes one. A child that finds none exits with 2.
    EXPECT_EQ(kProcesses, write(start[1], "gogogo", kProcesses));  // all start at once
    close(start[1]);

    // One deadline for all children together, so that several stuck ones do not add up their
    // waiting times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const pid_t pid : children)
        EXPECT_EQ(0, qvztest::waitForChild(pid, deadline)) << "a tracing process failed or did not finish";
    expectNumbersOneTo(kProcesses * kMessages);

    struct stat lockFile;
    // No lock path was given to these tracers, so they have met at the default one.
    ASSERT_EQ(0, stat(C_LogTrace::lockFilePath(), &lockFile));
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
}

} // namespace
