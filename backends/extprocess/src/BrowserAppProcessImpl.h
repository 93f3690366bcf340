/*
 * Holds the private state of a BrowserAppProcess: the child, its three pipes with streams over the
 * output and error ends, the reader, drain and exit-watch tasks bound to owner methods,
 * manual-reset events, and the window, script and request bookkeeping. The constructor ties
 * scripts and requests to the owner's timeouts and ended_ flag. It also gives the dispatch
 * callbacks into the owner for updates, creation, refusal and closing. All tasks run on one pool.
 */
#pragma once

// The private part of BrowserAppProcess: the child and its three pipes, the
// back end's tasks and their pool (Poco), and the member objects the process
// hands its work to.

#include <istream>
#include <memory>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <Poco/Activity.h>
#include <Poco/Event.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/ThreadPool.h>

#include "BrowserAppProcess.h"
#include "ChildLaunch.h"
#include "EventDispatch.h"
#include "EventQueue.h"
#include "PendingAnswers.h"
#include "PipeReadBuffer.h"
#include "ScriptDeadlines.h"
#include "WindowRegistry.h"
#include "frame_writer.h"

// The executable's name in the messages of a failed start or creation.
constexpr const char kExecutableName[] = "VESKARWindow";

struct BrowserAppProcess::Impl {
    // Members are built in declaration order, so each pipe exists before its buffer takes its read
    // end, and windows, scripts and requests exist before dispatch is given them.
    explicit Impl(BrowserAppProcess& owner)
        : outBuffer(outPipe.readHandle()),
          errBuffer(errPipe.readHandle()),
          reader(&owner, &BrowserAppProcess::dispatchMessages),
          drain(&owner, &BrowserAppProcess::drainErrorOutput),
          exitWatcher(owner, &BrowserAppProcess::watchProcessExit),
          scripts(owner.settings_.scriptTimeoutMs, owner.ended_),
          requests(owner.settings_.requestTimeoutMs, owner.ended_),
          dispatch(windows, scripts, requests,
                   EventDispatch::Process{[&owner] { owner.setLastUpdateTime(); },
                                          [&owner](int windowId) { owner.windowCreated(windowId); },
                                          [&owner](int windowId) { owner.windowNotCreated(windowId); },
                                          [&owner](int windowId) { owner.sendClose(windowId); }}),
          pool("webwindowThreadPool", 2, 16, 60)
    {
        // The streams start with no buffer and so with badbit set; rdbuf also clears that state.
        outReader.rdbuf(&outBuffer);
        errReader.rdbuf(&errBuffer);
    }

    void startTask(Poco::Runnable& task)
    {
        // Poco's ThreadPool throws when no thread is free, so capacity is raised by one first,
        // beyond the 16 the pool was created with if need be.
        if (pool.available() == 0)
            pool.addCapacity(1);
        // The reader and drain start through their Activity; any other task, such as the exit
        // watcher, goes to the pool directly.
        if (&task == &reader)
            reader.start(pool);
        else if (&task == &drain)
            drain.start(pool);
        else
            pool.start(task);
    }

    std::unique_ptr<ChildProcess> child;
    ChildPipe outPipe;
    PipeReadBuffer outBuffer;
    std::istream outReader{nullptr};
    ChildPipe inPipe;
    std::unique_ptr<cefclient_utils::FrameWriter> writer;
    ChildPipe errPipe;
    PipeReadBuffer errBuffer;
    std::istream errReader{nullptr};
    google::protobuf::LogSilencer logSilencer;
    Poco::Activity<BrowserAppProcess> reader;
    Poco::Activity<BrowserAppProcess> drain;
    Poco::RunnableAdapter<BrowserAppProcess> exitWatcher;
    Poco::Event exitEvent{Poco::Event::EVENT_MANUALRESET};
    Poco::Event processCreated{Poco::Event::EVENT_MANUALRESET};
    Poco::Event creationEvent{Poco::Event::EVENT_MANUALRESET};
    WindowRegistry windows;
    ScriptDeadlines scripts;
    PendingAnswers requests;
    EventDispatch dispatch;
    EventQueue events;
    Poco::ThreadPool pool;
};
