#pragma once

namespace webwindow_util {

// Receives the activation and modality requests that a browser window raises.
class IWindowActivationHandler {
public:
    virtual ~IWindowActivationHandler() = default;

    virtual void requestActivateAllWindows(bool /*active*/) {}
    virtual void requestActivateWindow(bool active) = 0;
    virtual void requestWindowAsModal(bool /*modal*/) {}
};

}  // namespace webwindow_util
