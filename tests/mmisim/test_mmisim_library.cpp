// mmi-sim's answers to every request of the library's WebSocket back end,
// through the library as a host calls it, and what its model then holds.
#include "MmiSimTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace qvztest;

// The line feed written as &#xA; in the label is expected back as <br/>, and the edit's element
// content is expected back as its shown text, just like a text attribute. The two buttons inside
// the panel give the tree a second level, which the item dump shows with ">>".
const char* const kScreen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<screen><label name=\"Hello\" text=\"Hi&#xA;there\"/><edit name=\"Name\">Ann</edit>"
    "<panel name=\"Buttons\"><button name=\"Ok\" text=\"OK\"/><button name=\"Cancel\" text=\"Cancel\"/></panel>"
    "</screen>";

// The calls leave their results as "name=value" lines, compared with the expected list as one
// ordered whole. A record added or moved here needs its counterpart at the same position in that
// list. Booleans are recorded as 0 or 1.
TEST(MmiSimThroughTheLibrary, ApplicationsAreCreatedTitledFocusedAndDestroyed)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        // This test makes no openWindow call, so it connects by itself before its first request;
        // the tests that begin with host.openWindow contain no Connect of their own.
        QVZ_FN(api, Connect)();
        host.record("create", QVZ_FN(api, ClientCreateApplicationWithTitle)("App", "@TMain"));
        bool focus = false;
        host.record("focus", QVZ_FN(api, ClientGetApplicationFocus)("App", &focus));
        host.record("hasFocus", focus);
        host.record("title", QVZ_FN(api, ClientSetApplicationTitle)("App", "Renamed"));
        host.record("other", QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", ""));
        // The variable still holds true from the first query, so hasFocusAfterOther=0 shows that
        // this call wrote it: creating "Other" took the focus away from "App".
        QVZ_FN(api, ClientGetApplicationFocus)("App", &focus);
        host.record("hasFocusAfterOther", focus);
        host.inspect([&](mmisim::C_SimState& s) {
            // The fields are title and created flag of "App", then the same of "Other". In
            // "model=Renamed|1||1" the empty third field is the title "Other" was created with.
            host.record("model=" + s.apps["App"].title + "|" + std::to_string(s.apps["App"].created) + "|" +
                        s.apps["Other"].title + "|" + std::to_string(s.apps["Other"].created));
        });
        host.record("destroy", QVZ_FN(api, ClientDestroyApplication)("App"));
        // The model is read again because a result of 0 from the destroy call does not by itself
        // show that the application's created flag was cleared.
        host.inspect([&](mmisim::C_SimState& s) { host.record("createdAfterDestroy", s.apps["App"].created); });
        // The check before a creation reads isAppCreated: 1 means "exists".
        host.control(R"({"op": "fault", "app": "Third", "kind": "appCreated"})");
        // With the fault set, the creation returns 204. The same call repeated returns 0, so the
        // fault applies to one check and is then used up.
        host.record("third", QVZ_FN(api, ClientCreateApplicationWithTitle)("Third", "T"));
        host.record("thirdAgain", QVZ_FN(api, ClientCreateApplicationWithTitle)("Third", "T"));
        // The supervisor envelope of CREATEAPPWITHTITLE and DESTROYAPPLICATION
        // is what the library sends: no warning about it.
        host.inspect([&](mmisim::C_SimState& s) {
            // The whole state is searched as JSON text, so the phrase has to match the simulator's
            // wording. If that wording changes, this record stays 0 whatever happens, and the
            // phrase must be changed with it.
            host.record("envelopeWarned", s.toState().toJson().find("came with the envelope") != std::string::npos);
        });
    });
    // Checked before the results, so that a run that failed reports its own description instead of
    // a list with lines lacking.
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"create=0", "focus=0", "hasFocus=1", "title=0", "other=0", "hasFocusAfterOther=0",
                     "model=Renamed|1||1", "destroy=0", "createdAfterDestroy=0", "third=204", "thirdAgain=0",
                     "envelopeWarned=0"}),
              out.results);
}

// The test above renames its application before it looks at the model, so the title given at
// creation is checked here, where nothing changes it afterwards. The key "@TMain" is expected in
// the model as "Main window".
TEST(MmiSimThroughTheLibrary, TheCreationTitleIsTheTranslatedOne)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const int32_t id = host.openWindow("App", "@TMain");
        host.record("window", id);
        host.inspect([&](mmisim::C_SimState& s) { host.record("title=" + s.apps["App"].title); });
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"window=1", "title=Main window"}), out.results);
}

TEST(MmiSimThroughTheLibrary, WindowsHaveIdsStylesTitlesVisibilityAndALastOne)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t main = host.openWindow("App");
        // The ids start at -1, a value no window is expected to have, so a creation that returned
        // 0 without filling in the id would show in the "ids" line.
        int32_t popup = -1;
        host.record("popup", QVZ_FN(api, ClientCreateWindow)("App", &popup, 1));
        int32_t modeless = -1;
        host.record("modeless", QVZ_FN(api, ClientCreateWindow)("App", &modeless, 2));
        // One sequence numbers all styles within the application: the standard window gets 1, the
        // two popups 2 and 3.
        host.record("ids=" + std::to_string(main) + "," + std::to_string(popup) + "," + std::to_string(modeless));
        // The last standard window, whatever popups came after it.
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        host.record("title", QVZ_FN(api, ClientSetWindowTitle)("App", main, "First"));
        host.record("show", QVZ_FN(api, ClientShowWindow)("App", true, main));
        // The popup was not shown before, so its flag is 0 either way; what this adds is that
        // hiding it is answered with 0. Window 1 is the one whose flag is seen to change.
        host.record("hide", QVZ_FN(api, ClientShowWindow)("App", false, popup));
        // An unknown window is acknowledged (the host would otherwise wait
        // out its time-out) and warned about.
        host.record("unknown", QVZ_FN(api, ClientShowWindow)("App", true, 77));
        // Looked at before the destruction below, while all three windows are still in the model.
        // The unknown window 77 must not appear among them: being acknowledged does not create it.
        host.inspect([&](mmisim::C_SimState& s) {
            for (const auto& entry : s.apps["App"].windows)
                host.record("window " + std::to_string(entry.first) + "=" + entry.second.style + "|" +
                            entry.second.title + "|" + std::to_string(entry.second.visible));
        });
        host.record("destroy", QVZ_FN(api, ClientDestroyWindow)("App", main));
        // The answer is still 1 although window 1 has just been destroyed: the last created id is
        // kept, and does not fall back to a window that is left.
        host.record("lastAfterDestroy", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        // Any style but the three popups' goes out as "STD", a standard window.
        int32_t other = -1;
        host.record("style4", QVZ_FN(api, ClientCreateWindow)("App", &other, 4));
        // The new window continues the sequence with 4 rather than reusing 1, and as a standard
        // window it becomes the last one. Windows 2, 3 and 4 remain, hence windows=3.
        host.record("lastAfterStyle4", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        host.inspect([&](mmisim::C_SimState& s) {
            host.record("windows", static_cast<long long>(s.apps["App"].windows.size()));
            const std::string state = s.toState().toJson();
            host.record("warned", state.find("SHOWWINDOW for an unknown window 77") != std::string::npos);
        });
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"popup=0", "modeless=0", "ids=1,2,3", "last=1", "title=0", "show=0", "hide=0", "unknown=0",
                     "window 1=STD|First|1", "window 2=MODALPOPUP||0", "window 3=NOTMODALPOPUP||0", "destroy=0",
                     "lastAfterDestroy=1", "style4=0", "lastAfterStyle4=4", "windows=3", "warned=1"}),
              out.results);
}

TEST(MmiSimThroughTheLibrary, ScreensAreBuiltUpdatedAddedToSetAndCleared)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        // Records the window's item tree as one line under the step's name. It captures the window
        // id by reference and reads the model afresh at each call, so the calls between the
        // requests show what each group of them changed.
        const auto items = [&](const std::string& step) {
            host.inspect([&](mmisim::C_SimState& s) {
                std::string line = step + "=";
                // A named std::function, because the lambda has to call itself for the children; a
                // lambda held in an auto variable could not name itself in its own body.
                std::function<void(const mmisim::C_Element::List&, int)> walk =
                    [&](const mmisim::C_Element::List& elements, int depth) {
                        for (const mmisim::C_Element& e : elements)
                        {
                            // One ">" per level, then type, name and shown text. The button Ok,
                            // two levels below the screen element, gives ">>button:Ok[OK] ". The
                            // blank after each item belongs to the expected strings too, including
                            // the last one of a line.
                            line += std::string(static_cast<std::size_t>(depth), '>') + e.type + ":" + e.name() +
                                    "[" + e.shownText() + "] ";
                            walk(e.children, depth + 1);
                        }
                    };
                // The walk starts from the list of roots, so a cleared window, which has none,
                // gives just "cleared=", without even a screen element.
                walk(s.apps["App"].windows[id].screen.roots(), 0);
                host.record(line);
            });
        };
        host.record("build", QVZ_FN(api, ClientBuildScreen)("App", kScreen, id));
        items("built");
        // The item is found by its name: Hello keeps its place and its text becomes "Bye", while
        // the items the request does not mention stay as they were.
        host.record("update", QVZ_FN(api, ClientUpdateScreenItems)(
                                  "App", "<items><label name=\"Hello\" text=\"Bye\"/></items>", id));
        // The third argument names the container. Help is put after the buttons already in the
        // panel Buttons, one level below it.
        host.record("add", QVZ_FN(api, ClientAddScreenItems)("App", "<button name=\"Help\" text=\"?\"/>", "Buttons",
                                                             id));
        // The element sent has no name and another type. It takes the place of the edit Name and
        // goes by that name, so the dump turns from "edit:Name[Ann]" into "label:Name[Hey]".
        host.record("set", QVZ_FN(api, ClientSetItem)("App", "<label text=\"Hey\"/>", "Name", id));
        items("changed");
        // This call and the deletion after it return 0 yet leave the tree unchanged, so the dump
        // taken after them equals the one before. The warnings searched for below tell why: the
        // requests arrive without an item name.
        host.record("reset", QVZ_FN(api, ClientResetItem)("App", "Hello", id));
        host.record("delete", QVZ_FN(api, ClientDelScreenItem)("App", "Hello", id));
        items("afterResetAndDelete");
        host.record("clear", QVZ_FN(api, ClientClearScreen)("App", id));
        items("cleared");
        host.inspect([&](mmisim::C_SimState& s) {
            const std::string state = s.toState().toJson();
            for (const char* warning : {"RESETITEM for window 1 names no item", "DELSCREENITEM for window 1 names no item"})
                host.record(std::string(warning) + "=" + std::to_string(state.find(warning) != std::string::npos));
        });
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"build=0",
                     "built=screen:[] >label:Hello[Hi<br/>there] >edit:Name[Ann] >panel:Buttons[] >>button:Ok[OK] "
                     ">>button:Cancel[Cancel] ",
                     "update=0", "add=0", "set=0",
                     "changed=screen:[] >label:Hello[Bye] >label:Name[Hey] >panel:Buttons[] >>button:Ok[OK] "
                     ">>button:Cancel[Cancel] >>button:Help[?] ",
                     "reset=0", "delete=0",
                     "afterResetAndDelete=screen:[] >label:Hello[Bye] >label:Name[Hey] >panel:Buttons[] "
                     ">>button:Ok[OK] >>button:Cancel[Cancel] >>button:Help[?] ",
                     "clear=0", "cleared=", "RESETITEM for window 1 names no item=1",
                     "DELSCREENITEM for window 1 names no item=1"}),
              out.results);
}

// What a host reads back with ClientGetItemInfo, item type by item type.
TEST(MmiSimThroughTheLibrary, ItemInformationComesBackAsXml)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        // The items cover text given as an attribute and as content, an item without text, a list
        // with entries, and a panel within a panel, so that the answers for Box and Deep show
        // nested children coming back whole.
        QVZ_FN(api, ClientBuildScreen)(
            "App",
            "<screen><button name=\"Ok\" text=\"OK\" width=\"80\"/><label name=\"Note\">Read me</label>"
            "<edit name=\"Name\" maxLength=\"20\"/><list name=\"Pick\"><entry id=\"1\">one</entry>"
            "<entry id=\"2\">two</entry></list>"
            "<panel name=\"Box\" border=\"1\"><label name=\"Inner\" text=\"in\"/><panel name=\"Deep\">"
            "<button name=\"Go\"/></panel></panel></screen>",
            id);
        // Each answer is the call's result, a colon, then the XML. Attributes come back in
        // alphabetical order, so maxLength precedes name although it was written after it, and
        // element content comes back as a text attribute. Missing gives result 1 and no XML.
        for (const char* item : {"Ok", "Note", "Name", "Pick", "Box", "Deep", "Missing"})
            host.record(std::string(item) + "=" + host.itemInfo("App", item, id));
        // Selecting adds an attribute to the item, which the next query returns as selected="1",
        // in its alphabetical place between name and text.
        host.record("select", QVZ_FN(api, ClientSelectItem)("App", "Ok", true, id));
        host.record("selected=" + host.itemInfo("App", "Ok", id));
        // The control call returns an error text, empty on success, hence "typed:" with nothing
        // after the colon. The typed text then shows up in the edit, which had no text attribute
        // before.
        host.record("typed:" + host.control(R"({"op": "type", "app": "App", "item": "Name", "text": "Bob"})"));
        host.record("afterTyping=" + host.itemInfo("App", "Name", id));
        // Window 9 was never created. The query gives 1 and no XML, the same as for an unknown
        // item, although Ok exists in window 1.
        host.record("otherWindow=" + host.itemInfo("App", "Ok", 9));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"Ok=0:<button name=\"Ok\" text=\"OK\" width=\"80\"/>", "Note=0:<label name=\"Note\" text=\"Read me\"/>",
                     "Name=0:<edit maxLength=\"20\" name=\"Name\"/>",
                     "Pick=0:<list name=\"Pick\"><entry id=\"1\" text=\"one\"/><entry id=\"2\" text=\"two\"/></list>",
                     "Box=0:<panel border=\"1\" name=\"Box\"><label name=\"Inner\" text=\"in\"/><panel name=\"Deep\">"
                     "<button name=\"Go\"/></panel></panel>",
                     "Deep=0:<panel name=\"Deep\"><button name=\"Go\"/></panel>", "Missing=1:", "select=0",
                     "selected=0:<button name=\"Ok\" selected=\"1\" text=\"OK\" width=\"80\"/>", "typed:",
                     "afterTyping=0:<edit maxLength=\"20\" name=\"Name\" text=\"Bob\"/>", "otherWindow=1:"}),
              out.results);
}

TEST(MmiSimThroughTheLibrary, MessageBoxesDocumentsLanguageAndSubscriptionsAreKept)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        QVZ_FN(api, ClientBuildScreen)("App", "<screen><button name=\"Ok\"/></screen>", id);
        host.record("message", QVZ_FN(api, ClientShowMsg)("App", "Note", "Saved<br/>twice"));
        host.record("empty", QVZ_FN(api, ClientShowMsg)("App", "", ""));
        // Receives the document's id from the open call. The close call below needs that id, and
        // it is compared with the one in the model.
        char docId[1024] = "";
        host.record("open", QVZ_FN(api, ClientOpenDoc)("App", "/etc/passwd", "repo", 2, 1, docId));
        host.record("close", QVZ_FN(api, ClientCloseDoc)("App", docId));
        host.record("language", QVZ_FN(api, ClientChangeLanguage)("App"));
        host.record("event", QVZ_FN(api, ClientSetEvent)("App", id, "DBLCLICK", "Ok"));
        // The same subscription a second time is accepted with 0 but not stored twice: the model
        // lists a single "Ok|DBLCLICK".
        host.record("eventAgain", QVZ_FN(api, ClientSetEvent)("App", id, "DBLCLICK", "Ok"));
        host.inspect([&](mmisim::C_SimState& s) {
            mmisim::C_Application& app = s.apps["App"];
            // The box with neither title nor text is kept like the other one, as "box=||1", and
            // both are still open at this point.
            for (const auto& m : app.messages)
                host.record("box=" + m.title + "|" + m.message + "|" + std::to_string(m.open));
            // The numbers 2 and 1 of the open call are held as display type and XML processing.
            // The closed document stays in the list with its open flag at 0, rather than being
            // removed.
            for (const auto& d : app.documents)
                host.record("doc=" + std::to_string(d.id == docId) + "|" + d.fileName + "|" + d.repository + "|" +
                            d.displayType + "|" + d.xmlProcessing + "|" + std::to_string(d.open));
            host.record("languageChanges", app.languageChanges);
            for (const auto& sub : app.windows[id].subscriptions)
                host.record("subscription=" + sub.first + "|" + sub.second);
        });
        // No box is named in the operation, and the first one is closed by it. The second box is
        // not looked at afterwards.
        host.record("closeBox:" + host.control(R"({"op": "closeMessage", "app": "App"})"));
        host.inspect([&](mmisim::C_SimState& s) { host.record("firstOpen", s.apps["App"].messages[0].open); });
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"message=0", "empty=0", "open=0", "close=0", "language=0", "event=0", "eventAgain=0",
                     "box=Note|Saved<br/>twice|1", "box=||1", "doc=1|/etc/passwd|repo|2|1|0", "languageChanges=1",
                     "subscription=Ok|DBLCLICK", "closeBox:", "firstOpen=0"}),
              out.results);
}

TEST(MmiSimThroughTheLibrary, ClicksAndEventsReachTheWaitingHost)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        QVZ_FN(api, ClientBuildScreen)("App", "<screen><button name=\"Ok\"/><edit name=\"Name\"/></screen>", id);
        QVZ_FN(api, ClientSetEvent)("App", id, "CHANGE", "Name");
        // The click is made before the host waits, so the wait below succeeds because the action
        // is kept until someone asks for it.
        host.record("click:" + host.control(R"({"op": "click", "app": "App", "window": "last", "item": "Ok"})"));
        char item[1024] = "";
        host.record("wait", QVZ_FN(api, ServerWaitForUserAction)("App", item, id));
        host.record(std::string("item=") + item);
        // A user action also feeds the event queue; cleared so that the
        // event wait sees the event alone.
        QVZ_FN(api, ServerClearEvents)("App", id);
        host.record("event:" + host.control(R"({"op": "event", "app": "App", "item": "Name", "type": "CHANGE"})"));
        char objectType[1024] = "";
        char eventType[1024] = "";
        // Three buffers are filled: the item's name, its element type in the screen, and the
        // event's type, which gives "Name|edit|CHANGE". The item buffer is reused from the wait
        // above, and its old content "Ok" must be replaced.
        host.record("waitEvent", QVZ_FN(api, ServerWaitForEvent)("App", id, item, objectType, eventType));
        host.record(std::string("event=") + item + "|" + objectType + "|" + eventType);
        // The refusal comes back as text and names window 1 although the operation gives no
        // window, so one was chosen for it.
        host.record("unknown:" + host.control(R"({"op": "click", "app": "App", "item": "Nope"})"));
        bool focus = false;
        // Creating a second application moves the focus to it; without this step the check below
        // would pass even if a click had no effect on the focus.
        QVZ_FN(api, ClientCreateApplicationWithTitle)("Other", "T");
        host.control(R"({"op": "click", "app": "App", "item": "Ok"})");
        QVZ_FN(api, ClientGetApplicationFocus)("App", &focus);
        host.record("focusBackAfterClick", focus);
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"click:", "wait=0", "item=Ok", "event:", "waitEvent=0", "event=Name|edit|CHANGE",
                     "unknown:no item \"Nope\" in window 1 of \"App\"", "focusBackAfterClick=1"}),
              out.results);
}

// Answers above the library's frame size go out in several frames, and a
// request as large arrives in several; both are put together again.
TEST(MmiSimThroughTheLibrary, LargeScreensAndAnswersCrossInSeveralFrames)
{
    // Megabytes translated and converted both ways take longer than the
    // default second under the sanitizers on a busy machine.
    MmiSimSandbox box(WebSocketSettings().timeout("20"));
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        // 2 * 1024 * 1024 gives 2,097,152 characters, which travel to the simulator in the build
        // request and back in the item information.
        const std::string text(2 * 1024 * 1024, 'x');
        const std::string screen = "<screen><label name=\"Big\" text=\"" + text + "\"/></screen>";
        host.record("build", QVZ_FN(api, ClientBuildScreen)("App", screen.c_str(), id));
        const std::string info = host.itemInfo("App", "Big", id);
        // The comparison covers the result 0 and the whole XML. Recording its outcome instead of
        // the text keeps two megabytes out of the results and of a failure message.
        host.record("info", info == "0:<label name=\"Big\" text=\"" + text + "\"/>");
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"build=0", "info=1"}), out.results);
}

// The delay fault shows what a host sees of a late answer: the next query,
// for another item, does not take it.
TEST(MmiSimThroughTheLibrary, ADelayedAnswerIsNotTakenByAQueryForAnotherItem)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        QVZ_FN(api, ClientBuildScreen)("App", "<screen><label name=\"A\"/><label name=\"B\"/></screen>", id);
        host.control(R"({"op": "fault", "app": "App", "kind": "delay", "method": "GetItemInfo", "delayMs": "1500"})");
        // The answer is held back for 1500 ms, longer than the default time-out of one second, so
        // this query gives up with result 2 and no XML.
        host.record("first=" + host.itemInfo("App", "A", id));
        // Waits until the library has logged the late answer for A. Without this the next query
        // might be over before that answer arrived, and would prove nothing about it.
        host.record("sent", waitForLogLine(host.box, "DEBUG|receiveFrame from WebSocketSrv with Buffer : "
                                                     "GetItemInfo|{\"label\":{\"name\":\"A\"}}"));
        // The answer must be the one for B, with the late one for A passed over. Its result 0 also
        // shows that the delay did not hit this query. The third query then checks that nothing
        // left over disturbs a further one.
        host.record("second=" + host.itemInfo("App", "B", id));
        host.record("third=" + host.itemInfo("App", "B", id));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"first=2:", "sent=1", "second=0:<label name=\"B\"/>", "third=0:<label name=\"B\"/>"}),
              out.results);
}

TEST(MmiSimThroughTheLibrary, AnApplicationsStateSurvivesAReconnection)
{
    MmiSimSandbox box;
    const ChildOutcome out = box.run([](MmiSimHost& host) {
        const HostApi& api = host.api;
        const int32_t id = host.openWindow("App");
        QVZ_FN(api, ClientBuildScreen)("App", "<screen><button name=\"Ok\"/></screen>", id);
        // Nothing is created or built again after the new connection, so the window id and the
        // button read below can only come from what the simulator kept.
        host.record("disconnect", QVZ_FN(api, Disconnect)());
        host.record("connect", QVZ_FN(api, Connect)());
        host.record("last", QVZ_FN(api, ClientGetLastCreatedWindowId)("App"));
        host.record("info=" + host.itemInfo("App", "Ok", id));
    });
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ((Lines{"disconnect=0", "connect=0", "last=1", "info=0:<button name=\"Ok\"/>"}), out.results);
}

} // namespace
