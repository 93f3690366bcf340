#include "main_message_loop_external_pump.h"

#include <errno.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "include/cef_app.h"

namespace client {

namespace {
MainMessageLoopExternalPump* externalPumpInstance = nullptr;
}  // namespace

int MillisecondsUntil(double targetSeconds, double nowSeconds) {
  if (targetSeconds == 0.0)
    return -1;
  const double delta = std::ceil((targetSeconds - nowSeconds) * 1000.0);
  if (delta < 0)
    return 0;
  if (delta > 2147483647.0)
    return 2147483647;
  return static_cast<int>(delta);
}

MainMessageLoopExternalPump::MainMessageLoopExternalPump() {
  externalPumpInstance = this;
}

MainMessageLoopExternalPump::~MainMessageLoopExternalPump() {
  if (externalPumpInstance == this)
    externalPumpInstance = nullptr;
}

MainMessageLoopExternalPump* MainMessageLoopExternalPump::Get() {
  return externalPumpInstance;
}

bool MainMessageLoopExternalPump::PerformMessageLoopWork() {
  if (_isActive) {
    // CEF called back into the pump while doing its work.
    _reentrancyDetected = true;
    return false;
  }
  _isActive = true;
  _reentrancyDetected = false;
  CefDoMessageLoopWork();
  _isActive = false;
  return _reentrancyDetected;
}

void MainMessageLoopExternalPump::DoWork() {
  const bool again = PerformMessageLoopWork();
  if (again) {
    PostScheduleWork(0);
  } else if (!IsTimerRunning()) {
    PostScheduleWork(kPlaceholderDelay);
  }
}

void MainMessageLoopExternalPump::OnScheduleWork(int64 delayMs) {
  if (delayMs == kPlaceholderDelay && IsTimerRunning())
    return;  // A real request is already pending.
  StopTimer();
  if (delayMs <= 0)
    DoWork();
  else
    StartTimer(std::min<int64>(delayMs, kMaxTimerDelay));
}

void MainMessageLoopExternalPump::OnTimerTimeout() {
  StopTimer();
  DoWork();
}

namespace {

class MainMessageLoopExternalPumpLinux : public MainMessageLoopExternalPump {
 public:
  MainMessageLoopExternalPumpLinux();
  ~MainMessageLoopExternalPumpLinux() override;

  int Run() override;
  void Quit() override;
  void PostScheduleWork(int64 delayMs) override;

  // Work source callbacks.
  int HandlePrepare();
  bool HandleCheck();
  void HandleDispatch();

 protected:
  void StartTimer(int64 delayMs) override;
  void StopTimer() override;
  bool IsTimerRunning() override;

 private:
  int millisecondsUntil(const CefTime& time) const {
    CefTime now;
    now.Now();
    return MillisecondsUntil(time.GetDoubleT(), now.GetDoubleT());
  }

  bool _shouldQuit = false;
  GMainContext* _context = nullptr;
  GSource* _workSource = nullptr;
  CefTime _delayedWorkTime;
  int _wakeupPipeRead = -1;
  int _wakeupPipeWrite = -1;
  GPollFD* _wakeupPollFd = nullptr;
};

struct WorkSource {
  GSource source;
  MainMessageLoopExternalPumpLinux* pump;
};

gboolean work_source_prepare(GSource* source, gint* timeout) {
  *timeout = reinterpret_cast<WorkSource*>(source)->pump->HandlePrepare();
  return FALSE;
}

gboolean work_source_check(GSource* source) {
  return reinterpret_cast<WorkSource*>(source)->pump->HandleCheck();
}

gboolean work_source_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<WorkSource*>(source)->pump->HandleDispatch();
  return TRUE;
}

GSourceFuncs workSourceFuncs = {work_source_prepare, work_source_check,
                                work_source_dispatch, nullptr, nullptr,
                                nullptr};

MainMessageLoopExternalPumpLinux::MainMessageLoopExternalPumpLinux()
    : _context(g_main_context_default()) {
  int fds[2] = {-1, -1};
  if (pipe(fds) == 0) {
    _wakeupPipeRead = fds[0];
    _wakeupPipeWrite = fds[1];
  }
  _wakeupPollFd = g_new0(GPollFD, 1);
  _wakeupPollFd->fd = _wakeupPipeRead;
  _wakeupPollFd->events = G_IO_IN;

  _workSource = g_source_new(&workSourceFuncs, sizeof(WorkSource));
  reinterpret_cast<WorkSource*>(_workSource)->pump = this;
  g_source_add_poll(_workSource, _wakeupPollFd);
  g_source_set_priority(_workSource, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_can_recurse(_workSource, TRUE);
  g_source_attach(_workSource, _context);
}

MainMessageLoopExternalPumpLinux::~MainMessageLoopExternalPumpLinux() {
  g_source_destroy(_workSource);
  g_source_unref(_workSource);
  if (_wakeupPipeRead >= 0)
    close(_wakeupPipeRead);
  if (_wakeupPipeWrite >= 0)
    close(_wakeupPipeWrite);
  g_free(_wakeupPollFd);
}

int MainMessageLoopExternalPumpLinux::Run() {
  bool mayBlock = false;
  while (!_shouldQuit) {
    const bool dispatched = g_main_context_iteration(_context, mayBlock);
    mayBlock = !dispatched;
  }
  // Let CEF finish what is pending.
  for (int i = 0; i < 10; ++i) {
    CefDoMessageLoopWork();
    usleep(50000);
  }
  return 0;
}

void MainMessageLoopExternalPumpLinux::Quit() { _shouldQuit = true; }

void MainMessageLoopExternalPumpLinux::PostScheduleWork(int64 delayMs) {
  ssize_t written;
  do {
    written = write(_wakeupPipeWrite, &delayMs, sizeof(delayMs));
  } while (written < 0 && errno == EINTR);
  // Any other failure: the pump works on its next timer or event.
}

void MainMessageLoopExternalPumpLinux::StartTimer(int64 delayMs) {
  CefTime now;
  now.Now();
  _delayedWorkTime = CefTime(now.GetDoubleT() + delayMs / 1000.0);
}

void MainMessageLoopExternalPumpLinux::StopTimer() { _delayedWorkTime = CefTime(); }

bool MainMessageLoopExternalPumpLinux::IsTimerRunning() {
  return millisecondsUntil(_delayedWorkTime) > 0;
}

int MainMessageLoopExternalPumpLinux::HandlePrepare() {
  return millisecondsUntil(_delayedWorkTime);
}

bool MainMessageLoopExternalPumpLinux::HandleCheck() {
  if (_wakeupPollFd->revents & G_IO_IN) {
    int64 delays[2] = {0, 0};
    ssize_t got;
    do {
      got = read(_wakeupPipeRead, delays, sizeof(delays));
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof(int64)))
      OnScheduleWork(delays[0]);
    else if (got == static_cast<ssize_t>(sizeof(delays)))
      OnScheduleWork(delays[1]);  // Only the later request counts.
  }
  return millisecondsUntil(_delayedWorkTime) == 0;
}

void MainMessageLoopExternalPumpLinux::HandleDispatch() { OnTimerTimeout(); }

}  // namespace

std::unique_ptr<MainMessageLoopExternalPump> MainMessageLoopExternalPump::Create() {
  return std::unique_ptr<MainMessageLoopExternalPump>(
      new MainMessageLoopExternalPumpLinux());
}

}  // namespace client
