// The fake MMI server as a program of its own, for tests that must not count
// the server's threads and sockets as their own.
//
//     qvz_fake_mmi_server [port]        (no port or 0: a free port)
//
// Prints "PORT <port>" once it accepts connections, then reads one command a
// line from standard input and answers each with one line, "OK ..." or
// "ERR ...". It ends at "quit" or at the end of its input (so it never
// outlives the test that started it).
//
//   push APP TEXT             TEXT (the rest of the line) as one text message
//   empty APP                 an empty text frame
//   close APP [REASON]        a close frame, status 1000 and REASON
//   ping APP [PAYLOAD]        a ping frame
//   pong APP [PAYLOAD]        a pong frame
//   drop APP                  TCP reset
//   close-plain APP           orderly TCP close, no close frame
//   answer METHOD none|TEXT   replace the answer to METHOD
//   answer-after METHOD MS [TEXT]  the answer to METHOD (TEXT, or the
//                             default one) sent MS milliseconds late
//   reset-answers             back to the default answers
//   answer-close on|off       answer close frames or not
//   handshakes silent|answer  hold later handshakes unanswered, or answer them
//   release-handshakes        answer the held handshakes
//   wait-held N MS            OK once exactly N handshakes are held
//   refuse on|off             refuse later handshakes with 503, or accept them
//   wait-refused N MS         OK once N handshakes were refused in all
//   stop | start | stop-disconnect
//   wait-registration APP MS  OK once APP has an open connection, else ERR timeout
//   wait-disconnect APP MS    OK once APP has none
//   wait-open N MS            OK once exactly N connections are open
//   count                     OK <connections so far> <open now>
//   late acks|fixed PERCENT MS [next]  that share of the acknowledgements, or
//                             of the fixed-queue answers, sent MS milliseconds
//                             late; "next": a late fixed-queue answer goes out
//                             as soon as its application asks that query again
//                             (ahead of the new one's answer), MS at the latest
//   malformed PERCENT         a malformed message before that share of answers
//   keep N                    keep only the newest N messages of a connection
//   connection-wait MS        how long pushes wait for an application's connection
//   next-report APP WINDOW action|event  OK <seq> once the key's next report
//                             ("action<WINDOW>_<seq>") went out, else ERR
//   numbers APP               OK <last window id> <last document id> <focus
//                             queries answered> of the application
//   alternate-focus on|off    focus answers alternate true, false, ... per
//                             application, or are always true
//   counters                  OK requests=N answered=N late=N malformed=N
//                             actions=N events=N
//   quit
#include "FakeMmiServer.h"

#include <Poco/Exception.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using qvztest::Answer;
using qvztest::FakeMmiServer;

std::string rest(std::istringstream& words)
{
    std::string text;
    std::getline(words >> std::ws, text);
    return text;
}

std::string result(bool ok)
{
    return ok ? "OK" : "ERR failed";
}

std::string run(FakeMmiServer& server, const std::string& line)
{
    std::istringstream words(line);
    std::string command, arg;  // arg: the application, method, count or switch
    long ms = 0;
    words >> command >> arg;
    if (command == "push")
        return result(server.push(arg, rest(words)));
    if (command == "empty")
        return result(server.pushEmptyFrame(arg));
    if (command == "close")
        return result(server.pushClose(arg, rest(words)));
    if (command == "ping")
        return result(server.pushPing(arg, rest(words)));
    if (command == "pong")
        return result(server.pushPong(arg, rest(words)));
    if (command == "drop")
        return result(server.drop(arg));
    if (command == "close-plain")
        return result(server.closePlainly(arg));
    if (command == "answer")
    {
        const std::string text = rest(words);
        server.setAnswer(arg, text == "none" ? Answer::none() : Answer::text(text));
        return "OK";
    }
    if (command == "answer-after" && words >> ms)
    {
        const std::string text = rest(words);
        const Answer answer = text.empty() ? Answer::standard() : Answer::text(text);
        server.setAnswer(arg, answer.after(std::chrono::milliseconds(ms)));
        return "OK";
    }
    if (command == "reset-answers")
        server.resetAnswers();
    else if (command == "answer-close")
        server.setAnswerCloseFrames(arg == "on");
    else if (command == "handshakes")
        server.setSilentHandshakes(arg == "silent");
    else if (command == "release-handshakes")
        server.releaseHandshakes();
    else if (command == "refuse")
        server.setRefuseConnections(arg == "on");
    else if (command == "stop")
        server.stop();
    else if (command == "stop-disconnect")
        server.stopWithDisconnect();
    else if (command == "start")
        server.start();
    else if (command == "wait-registration" && words >> ms)
        return server.waitForRegistration(arg, std::chrono::milliseconds(ms)) ? "OK" : "ERR timeout";
    else if (command == "wait-disconnect" && words >> ms)
        return server.waitForDisconnect(arg, std::chrono::milliseconds(ms)) ? "OK" : "ERR timeout";
    else if (command == "wait-held" && words >> ms)
        return server.waitForHeldHandshakes(std::stoul(arg), std::chrono::milliseconds(ms)) ? "OK" : "ERR timeout";
    else if (command == "wait-refused" && words >> ms)
        return server.waitForRefusedConnections(std::stoul(arg), std::chrono::milliseconds(ms)) ? "OK"
                                                                                                : "ERR timeout";
    else if (command == "wait-open" && words >> ms)
        return server.waitForOpenConnections(std::stoul(arg), std::chrono::milliseconds(ms)) ? "OK" : "ERR timeout";
    else if (command == "late" && words >> ms)
    {
        unsigned percent = static_cast<unsigned>(ms);
        if (!(words >> ms))
            return "ERR late needs a delay";
        std::string until;
        words >> until;
        server.setLateAnswers(arg == "fixed" ? FakeMmiServer::Family::fixedQueries
                                             : FakeMmiServer::Family::acknowledgements,
                              percent, std::chrono::milliseconds(ms), until == "next");
    }
    else if (command == "malformed")
        server.setMalformedAnswers(static_cast<unsigned>(std::stoul(arg)));
    else if (command == "keep")
        server.setRecordLimit(std::stoul(arg));
    else if (command == "connection-wait")
        server.setConnectionWait(std::chrono::milliseconds(std::stol(arg)));
    else if (command == "next-report")
    {
        int window = 0;
        std::string kind;
        words >> window >> kind;
        const long seq = server.pushNextReport(arg, window,
                                               kind == "event" ? FakeMmiServer::ReportKind::event
                                                               : FakeMmiServer::ReportKind::userAction);
        return seq > 0 ? "OK " + std::to_string(seq) : "ERR not sent";
    }
    else if (command == "counters")
    {
        const FakeMmiServer::Counters c = server.counters();
        return "OK requests=" + std::to_string(c.requests) + " answered=" + std::to_string(c.answered) +
               " late=" + std::to_string(c.late) + " malformed=" + std::to_string(c.malformed) +
               " actions=" + std::to_string(c.userActions) + " events=" + std::to_string(c.events);
    }
    else if (command == "numbers")
    {
        const FakeMmiServer::Numbers n = server.numbers(arg);
        return "OK " + std::to_string(n.windowId) + " " + std::to_string(n.docId) + " " +
               std::to_string(n.focusQueries);
    }
    else if (command == "alternate-focus")
        server.setAlternatingFocus(arg == "on");
    else if (command == "count")
        return "OK " + std::to_string(server.connectionCount()) + " " + std::to_string(server.openConnectionCount());
    else
        return "ERR unknown command: " + line;
    return "OK";
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        FakeMmiServer server(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
        std::cout << "PORT " << server.port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
        {
            std::string answer;
            try
            {
                answer = run(server, line);
            }
            catch (const Poco::Exception& e)
            {
                answer = "ERR " + e.displayText();
            }
            catch (const std::exception& e)
            {
                answer = "ERR " + std::string(e.what());
            }
            std::cout << answer << std::endl;
        }
        std::cout << "OK" << std::endl;
    }
    catch (const Poco::Exception& e)
    {
        std::cout << "ERR " << e.displayText() << std::endl;
        return 1;
    }
    return 0;
}
