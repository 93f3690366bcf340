/*
 * Implements the host-facing webwindow: each constructor validates the browser mode, takes a fresh
 * channel key, has the back-end factory create the window with the data exchange address, and
 * registers the window with the manager. Any failure goes through abandonConstruction, which
 * undoes these steps in reverse. Most methods then forward to the back end. The binary channel
 * calls bind named streams to the window's key and report refusals through ChannelRefusals, which
 * says a repeated refusal only once until the channel's state changes. Messages go to the
 * "webwindow::functions" log, and tellHost falls back to standard error.
 */
#include "webwindow.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "BackEndFactory.h"
#include "BinaryStream.h"
#include "BinaryStreamImpl.h"
#include "DataTransport.h"
#include "IWebWindow.h"
#include "cefexchange/messages.h"
#include "foundation/i18n/unicode.h"
#include "foundation/log/diagnostic_logger.h"
#include "foundation/log/swallowed.h"
#include "webwindowManager.h"

namespace {

// Never destroyed: windows may still be used while static objects go.
foundation::log::diagnostic_logger& g_functionsLog = *new foundation::log::diagnostic_logger("webwindow::functions");

// A call of the host that does nothing, with the reason.
void logIgnored(const std::string& text)
{
    // Unlike tellHost, this has no standard-error fallback: with the message severity off the text
    // is dropped.
    if (g_functionsLog.enabled(foundation::log::severity::message))
        g_functionsLog.write(foundation::log::severity::message, text);
}

// A binary-channel call that was refused or failed: the host has no other
// way to learn it (the calls return nothing), so without the log it goes to
// standard error.
void tellHost(const std::string& text)
{
    if (g_functionsLog.enabled(foundation::log::severity::message))
        g_functionsLog.write(foundation::log::severity::message, text);
    else
        std::fprintf(stderr, "qxwebwindow: %s\n", text.c_str());
}

// A zoomable window keeps its data in a fresh temporary store of its own, so
// a cache folder given with it is not used: the host hears of it at once,
// whatever the log says.
void warnUnusedCachePath(const std::string& cachePath, bool zoomEnabled)
{
    // A window without zoomEnabled, or with an empty cache path, prints nothing.
    if (zoomEnabled && !cachePath.empty())
        std::fprintf(stderr,
                     "qxwebwindow: cachePath \"%s\" is not used: a window with zoomEnabled keeps its data in a "
                     "temporary store of its own, removed when the browser process ends\n",
                     cachePath.c_str());
}

}  // namespace

// What a window said of one channel name's refused blocks: said once until
// something changes (a binding, a registration, a stop, a block taken), then
// again with the number refused in between.
struct webwindow::ChannelRefusals {
    // quiet marks that the last refusal was said; changes is the change count it was said under;
    // unsaid counts refusals held back since.
    struct Said {
        bool quiet = false;
        unsigned long changes = 0;
        unsigned long unsaid = 0;
    };
    std::map<std::string, Said> byName;

    // byName[name] creates a new name's entry with quiet false, so its first refusal is always
    // said. Example: a refusal under count 3 is said and stores {true,3,0}; two more under 3 make
    // unsaid 2; one under 4 is said with " (2 more refused since this was last said)" and stores
    // {true,4,0}.
    void tell(const std::string& name, unsigned long changes, const std::string& text)
    {
        Said& said = byName[name];
        if (said.quiet && said.changes == changes) {
            ++said.unsaid;
            return;
        }
        std::string line = text;
        if (said.unsaid > 0)
            line += " (" + std::to_string(said.unsaid) + " more refused since this was last said)";
        // The reset comes after the line is built, so the appended number is the count held back
        // before this call.
        said = Said{true, changes, 0};
        tellHost(line);
    }
    // The next refusal of `name` is said again.
    void changed(const std::string& name)
    {
        // An unknown name is left alone: its entry starts not quiet anyway.
        auto it = byName.find(name);
        if (it != byName.end())
            it->second.quiet = false;
    }
};

namespace {

const char kInProcessRefused[] = "In-Process browser mode is not currently supported";

// Refuses every browser mode but the out-of-process one, before anything is
// created.
void requireOutOfProcess(webwindow_defs::_BrowserMode mode)
{
    // InProcess gets a message of its own; any value other than ExtProcess is reported with its
    // integer value.
    if (mode == webwindow_defs::InProcess)
        throw std::runtime_error(kInProcessRefused);
    if (mode != webwindow_defs::ExtProcess)
        throw std::runtime_error("Unknown browser mode: " + std::to_string(static_cast<int>(mode)));
}

// The data transport's address while our server listens on it, else "": a
// transport that did not start may have found the path taken by someone else.
std::string exchangeAddress()
{
    auto manager = webwindowManager::webwindowManagerInstance();
    // With no manager, or a server that is not running, the empty address still goes to
    // windowExchangeAddress with the window's key.
    if (!manager || !manager->transport().started())
        return std::string();
    return foundation::i18n::to_string(manager->getURI());
}

std::vector<std::string> toUtf8(const std::vector<std::u16string>& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts)
        out.push_back(foundation::i18n::to_string(text));
    return out;
}

// Runs a constructor's body; on failure undoes what it built and reports any
// std::exception as std::runtime_error with the same text.
template <class Body>
void constructWrapped(webwindow& window, void (webwindow::*abandon)() noexcept, Body&& body)
{
    // abandon runs before rethrowing, so a half-built window gives back its channel key, registry
    // entry and back end. A std::exception is rethrown as std::runtime_error carrying only its
    // what() text, so its type is lost; anything else rethrows unchanged.
    try {
        body();
    } catch (const std::exception& e) {
        (window.*abandon)();
        throw std::runtime_error(e.what());
    } catch (...) {
        (window.*abandon)();
        throw;
    }
}

}  // namespace

webwindow::webwindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
                     webwindow_defs::_WindowPosition position, std::string windowType,
                     std::vector<std::string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                     webwindow_defs::_BrowserMode mode, std::string proxyServer, std::string proxyCredentials,
                     std::string executablePath, std::string cachePath, bool zoomEnabled, int parentId)
{
    constructWrapped(*this, &webwindow::abandonConstruction, [&] {
        initWebWindow(handler, std::move(url), std::move(locale), debugPort, position, std::move(windowType),
                      std::move(certificates), disableGpu, origin, mode, std::move(proxyServer),
                      std::move(proxyCredentials), std::move(executablePath), std::move(cachePath), zoomEnabled,
                      parentId);
    });
}

webwindow::webwindow(webwindow_util::IEventHandler& handler, std::u16string url, std::string locale, int debugPort,
                     webwindow_defs::_WindowPosition position, std::u16string windowType,
                     std::vector<std::u16string> certificates, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                     webwindow_defs::_BrowserMode mode, std::u16string proxyServer, std::u16string proxyCredentials,
                     std::string executablePath, std::string cachePath, bool zoomEnabled, int parentId)
{
    constructWrapped(*this, &webwindow::abandonConstruction, [&] {
        // Only url, windowType, certificates and the proxy values are converted to UTF-8; locale,
        // executablePath and cachePath are passed as given.
        initWebWindow(handler, foundation::i18n::to_string(url), std::move(locale), debugPort, position,
                      foundation::i18n::to_string(windowType), toUtf8(certificates), disableGpu, origin, mode,
                      foundation::i18n::to_string(proxyServer), foundation::i18n::to_string(proxyCredentials),
                      std::move(executablePath), std::move(cachePath), zoomEnabled, parentId);
    });
}

webwindow::webwindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale, int debugPort,
                     webwindow_defs::_WindowPosition position, std::string windowType, std::string certificateFile,
                     bool disableGpu, webwindow_defs::_WindowOrigin origin, webwindow_defs::_BrowserMode mode,
                     std::string proxyServer, std::string proxyCredentials, std::string executablePath,
                     std::string cachePath, bool zoomEnabled, int parentId)
{
    constructWrapped(*this, &webwindow::abandonConstruction, [&] {
        std::vector<std::string> certificates;
        // An empty certificateFile gives no certificates; a file that cannot be read gives one
        // empty certificate (see readCertificateFile).
        if (!certificateFile.empty())
            certificates.push_back(readCertificateFile(certificateFile));
        initWebWindow(handler, std::move(url), std::move(locale), debugPort, position, std::move(windowType),
                      std::move(certificates), disableGpu, origin, mode, std::move(proxyServer),
                      std::move(proxyCredentials), std::move(executablePath), std::move(cachePath), zoomEnabled,
                      parentId);
    });
}

webwindow::webwindow(webwindow_util::IEventHandler& handler, std::u16string url, std::string locale, int debugPort,
                     webwindow_defs::_WindowPosition position, std::u16string windowType,
                     std::u16string certificateFile, bool disableGpu, webwindow_defs::_WindowOrigin origin,
                     webwindow_defs::_BrowserMode mode, std::u16string proxyServer, std::u16string proxyCredentials,
                     std::string executablePath, std::string cachePath, bool zoomEnabled, int parentId)
{
    constructWrapped(*this, &webwindow::abandonConstruction, [&] {
        std::vector<std::string> certificates;
        if (!certificateFile.empty()) {
            // The path goes through the filesystem's narrow-string converter rather than
            // to_string, since it is opened as a file.
            const std::string path = foundation::filesystem::codecvt_ustring_to_narrow_string(true)(certificateFile);
            certificates.push_back(readCertificateFile(path));
        }
        initWebWindow(handler, foundation::i18n::to_string(url), std::move(locale), debugPort, position,
                      foundation::i18n::to_string(windowType), std::move(certificates), disableGpu, origin, mode,
                      foundation::i18n::to_string(proxyServer), foundation::i18n::to_string(proxyCredentials),
                      std::move(executablePath), std::move(cachePath), zoomEnabled, parentId);
    });
}

webwindow::webwindow(webwindow_util::IEventHandler& handler, std::string url, webwindow_defs::_WindowPosition position,
                     webwindow_defs::_WindowOrigin origin, std::string windowType,
                     std::vector<std::string> certificates, bool zoomEnabled, webwindow_defs::_BrowserMode mode,
                     std::string cachePath, int parentId)
{
    constructWrapped(*this, &webwindow::abandonConstruction, [&] {
        // The short form fills ShortWindowArgs: no locale, debug port, GPU, proxy or executable
        // settings. Unlike initWebWindow, it neither defaults the window type to "Standard" nor
        // makes other types non-resizable.
        requireOutOfProcess(mode);
        warnUnusedCachePath(cachePath, zoomEnabled);
        webwindow_hostapi::ShortWindowArgs args;
        args.handler = &handler;
        args.url = std::move(url);
        args.position = position;
        args.origin = origin;
        args.windowType = std::move(windowType);
        args.certificates = std::move(certificates);
        args.cachePath = std::move(cachePath);
        args.zoomEnabled = zoomEnabled;
        // Taken before the factory call, so the key exists while the back end is made; if the
        // constructor fails, abandonConstruction releases it.
        channelKey_ = cefexchange::newWindowKey();
        BinaryStreamImpl::windowOpened(channelKey_);
        args.exchangeURI = cefexchange::windowExchangeAddress(exchangeAddress(), channelKey_);
        args.parentId = parentId;
        // No registration happens without a back end: abandonConstruction skips the release and
        // close steps when backEnd_ is null.
        backEnd_ = webwindow_hostapi::backEndFactory()->createWindow(std::move(args));
        if (!backEnd_)
            throw std::runtime_error("No back end was created for the window");
        // Registration is the last step; abandonConstruction relies on it coming after backEnd_ is
        // set.
        if (auto manager = webwindowManager::webwindowManagerInstance())
            manager->registerWebWindow(this);
    });
}

// No channel key is made, so channelKey_ stays empty: this window's binary channels are not bound
// to it, and sendBinaryData skips the ownership check.
webwindow::webwindow(webwindow_util::IEventHandler& handler, int windowId, webwindow_defs::_BrowserMode mode)
{
    // Failures pass unchanged here; what was built is still undone.
    try {
        requireOutOfProcess(mode);
        backEnd_ = webwindow_hostapi::backEndFactory()->attachWindow(handler, windowId);
        if (!backEnd_)
            throw std::runtime_error("No back end was created for the window");
        if (auto manager = webwindowManager::webwindowManagerInstance())
            manager->registerWebWindow(this);
    } catch (...) {
        // Errors are rethrown unchanged here, not rewrapped as in constructWrapped.
        abandonConstruction();
        throw;
    }
}

webwindow::~webwindow()
{
    // Channel names are freed first, then the registry entry; the channels and the back end are
    // dropped last, once the manager no longer lists this window.
    BinaryStreamImpl::releaseWindow(channelKey_);
    if (auto manager = webwindowManager::webwindowManagerInstance())
        manager->releaseWebWindow(this);
    binaryChannels_.clear();
    backEnd_.reset();
}

void webwindow::abandonConstruction() noexcept
{
    try {
        // Runs even when the failure came before a key was taken; an exception is logged and the
        // rest of the undo still runs.
        BinaryStreamImpl::releaseWindow(channelKey_);
    } catch (...) {
        foundation::log::log_swallowed("webwindow::abandonConstruction: giving the window's channel names back");
    }
    // Registration comes after the back end, so without one there is nothing to undo.
    if (!backEnd_)
        return;
    try {
        if (auto manager = webwindowManager::webwindowManagerInstance())
            manager->releaseWebWindow(this);
    } catch (...) {
        // The registry keeps no entry it could not remove; nothing else to undo.
        foundation::log::log_swallowed("webwindow::abandonConstruction: releasing the window");
    }
    try {
        // Closed only after the registry entry is gone, so the manager no longer lists this window
        // while its back end closes.
        backEnd_->close();
    } catch (...) {
        // The browser closes an orphaned window when the process ends.
        foundation::log::log_swallowed("webwindow::abandonConstruction: closing the window");
    }
    backEnd_.reset();
}

void webwindow::initWebWindow(webwindow_util::IEventHandler& handler, std::string url, std::string locale,
                              int debugPort, webwindow_defs::_WindowPosition position, std::string windowType,
                              std::vector<std::string> certificates, bool disableGpu,
                              webwindow_defs::_WindowOrigin origin, webwindow_defs::_BrowserMode mode,
                              std::string proxyServer, std::string proxyCredentials, std::string executablePath,
                              std::string cachePath, bool zoomEnabled, int parentId)
{
    // An empty type becomes "Standard". args gets a copy, not the moved string, because the type
    // is checked again after the back end exists.
    if (windowType.empty())
        windowType = "Standard";
    requireOutOfProcess(mode);
    warnUnusedCachePath(cachePath, zoomEnabled);

    webwindow_hostapi::FullWindowArgs args;
    args.handler = &handler;
    args.url = std::move(url);
    args.locale = std::move(locale);
    args.debugPort = debugPort;
    args.position = position;
    args.windowType = windowType;
    args.certificates = std::move(certificates);
    args.disableGpu = disableGpu;
    args.origin = origin;
    args.proxyServer = std::move(proxyServer);
    args.proxyCredentials = std::move(proxyCredentials);
    args.executablePath = std::move(executablePath);
    args.cachePath = std::move(cachePath);
    args.zoomEnabled = zoomEnabled;
    channelKey_ = cefexchange::newWindowKey();
    BinaryStreamImpl::windowOpened(channelKey_);
    args.exchangeURI = cefexchange::windowExchangeAddress(exchangeAddress(), channelKey_);
    args.parentId = parentId;
    // Held in a local until checked, so backEnd_ stays null when the factory returns none and
    // abandonConstruction skips the release and close steps.
    std::shared_ptr<IWebWindow> backEnd = webwindow_hostapi::backEndFactory()->createWindow(std::move(args));
    if (!backEnd)
        throw std::runtime_error("No back end was created for the window");
    backEnd_ = std::move(backEnd);

    // A type other than "Standard" or "Dialog" is made non-resizable. An empty type was turned
    // into "Standard" above and stays resizable.
    if (windowType != "Standard" && windowType != "Dialog")
        backEnd_->setResizable(false);

    if (auto manager = webwindowManager::webwindowManagerInstance())
        manager->registerWebWindow(this);
}

std::string webwindow::readCertificateFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An unreadable file is not an error: the log notes it and an empty string is returned.
    if (!in) {
        logIgnored("readCertificateFile: \"" + path + "\" cannot be read; an empty certificate is passed on");
        return {};
    }
    std::string content;
    in.seekg(0, std::ios::end);
    // tellg gives the size for reserve. On failure it returns -1, which the length > 0 check
    // skips; the stream is then rewound before reading.
    const std::streamoff length = in.tellg();
    if (length > 0)
        content.reserve(static_cast<std::size_t>(length));
    in.seekg(0, std::ios::beg);
    // Binary mode with istreambuf_iterator copies every byte unchanged, with no newline
    // translation or whitespace skipping.
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return content;
}

webwindow_util::IEventHandler& webwindow::getEventHandler() const
{
    // Forwarders dereference backEnd_ unchecked: a constructor that returns has set it, and only
    // the destructor and abandonConstruction reset it.
    return backEnd_->getEventHandler();
}
void webwindow::setURL(const std::u16string& url)
{
    backEnd_->setURL(url);
}
void webwindow::setURL(const std::string& url)
{
    backEnd_->setURL(url);
}
void webwindow::setZoomLevel(int level)
{
    backEnd_->setZoomLevel(level);
}
int webwindow::setIcon(const std::u16string& path)
{
    return backEnd_->setIcon(path);
}
int webwindow::setIcon(const std::string& path)
{
    return backEnd_->setIcon(path);
}
void webwindow::setTitle(const std::string& title)
{
    backEnd_->setTitle(title);
}
void webwindow::setPosition(int x, int y, int width, int height)
{
    backEnd_->setPosition(x, y, width, height);
}
void webwindow::setOuterPosition(int x, int y, int width, int height)
{
    backEnd_->setOuterPosition(x, y, width, height);
}
void webwindow::minimize()
{
    backEnd_->minimize();
}
void webwindow::maximize()
{
    backEnd_->maximize();
}
void webwindow::fullscreen()
{
    backEnd_->fullscreen();
}
void webwindow::bringToFront(unsigned long handle)
{
    backEnd_->bringToFront(handle);
}
void webwindow::restore()
{
    backEnd_->restore();
}
void webwindow::show()
{
    backEnd_->show();
}
void webwindow::hide()
{
    backEnd_->hide();
}

// Channel names are released first, then the window is deregistered, and then the back end closes.
// The sweep for closed windows runs last, after the back end has closed.
void webwindow::close()
{
    // The window's channel names are free for other windows again.
    BinaryStreamImpl::releaseWindow(channelKey_);
    // Fetched once, so both manager calls reach the same instance.
    auto manager = webwindowManager::webwindowManagerInstance();
    if (manager)
        manager->deregisterWebWindow(this);
    backEnd_->close();
    // Child windows closed with this one leave the registry too.
    if (manager)
        manager->deregisterClosedWindows();
}

void webwindow::executeJS(std::string script)
{
    backEnd_->executeJS(std::move(script));
}
void webwindow::stopDownload()
{
    backEnd_->stopDownload();
}
void webwindow::setDownloadLocation(std::string folder)
{
    backEnd_->setDownloadLocation(std::move(folder));
}
void webwindow::setActivateWindow(bool active)
{
    backEnd_->setActivateWindow(active);
}
void webwindow::setAllWindowsActivated(bool active)
{
    backEnd_->setAllWindowsActivated(active);
}
void webwindow::setWindowAsModal(bool modal)
{
    backEnd_->setWindowAsModal(modal);
}
void webwindow::setMaxSize(int width, int height)
{
    backEnd_->setMaxSize(width, height);
}
void webwindow::setMinSize(int width, int height)
{
    backEnd_->setMinSize(width, height);
}
void webwindow::setResizable(bool resizable)
{
    backEnd_->setResizable(resizable);
}
void webwindow::enableDND(bool enable)
{
    backEnd_->enableDND(enable);
}
void webwindow::enablePopUpWindow()
{
    backEnd_->enablePopUpWindow();
}
void webwindow::setAlwaysOnTop(bool onTop)
{
    backEnd_->setAlwaysOnTop(onTop);
}
void webwindow::getScreenshot()
{
    backEnd_->getScreenshot();
}
void webwindow::printToPDF(std::string path)
{
    backEnd_->printToPDF(path);
}
void webwindow::getPosition()
{
    backEnd_->getPosition();
}
void webwindow::getOuterPosition()
{
    backEnd_->getOuterPosition();
}
void webwindow::setWindowActivationHandler(std::shared_ptr<webwindow_util::IWindowActivationHandler> handler)
{
    backEnd_->setWindowActivationHandler(std::move(handler));
}

void webwindow::createBinaryChannel(std::string name)
{
    // A name being created again has its next refusal said at once rather than counted; before the
    // first send refusals_ does not exist and nothing was said.
    if (refusals_)
        refusals_->changed(name);
    const std::string call = "createBinaryChannel \"" + name + "\": ";
    auto stream = webwindow_util::createBinaryStream(name);
    // A null stream means binary transport is off. The null is still stored, so sendBinaryData can
    // tell "transport off" from "never created".
    if (!stream) {
        logIgnored(call + "binary transport is off; the channel sends nothing");
        binaryChannels_.emplace(std::move(name), std::move(stream));
        return;
    }
    // An invalid name is reported, but the stream is still bound and stored.
    if (!cefexchange::isValidChannelName(name))
        tellHost(call + "not a channel name a page can open (1 to 256 bytes of UTF-8); the channel never opens");
    // Only this window's pages may open it; an attached window has no key
    // and leaves the name to the first page that registers it.
    std::string why;
    // An attached window has an empty key, so binding is skipped and the stream is stored unbound.
    // On refusal nothing is stored, and later sends report that no channel of that name exists.
    if (!channelKey_.empty() && !std::static_pointer_cast<BinaryStreamImpl>(stream)->bindToWindow(channelKey_, &why)) {
        tellHost(call + "refused: " + why + "; this window has no channel of that name");
        return;
    }
    binaryChannels_.emplace(std::move(name), std::move(stream));
}

void webwindow::sendBinaryData(std::string name, const std::vector<unsigned char>& data)
{
    // The byte count is put in every message below, also for an empty block.
    const std::string notSent = std::to_string(data.size()) + " bytes not sent";
    // Created at the first send, which is the first point where a refusal can be said.
    if (!refusals_)
        refusals_ = std::make_unique<ChannelRefusals>();
    auto it = binaryChannels_.find(name);
    if (it == binaryChannels_.end()) {
        // Change count 0 is used for names never created: repeated sends are said once and then
        // counted, until createBinaryChannel calls changed for the name.
        refusals_->tell(
            name, 0,
            "sendBinaryData \"" + name + "\": no channel of that name was created for this window; " + notSent);
        return;
    }
    // A channel created while transport was off holds null; each such send is only logged, not
    // counted as a refusal.
    if (!it->second) {
        logIgnored("sendBinaryData \"" + name + "\": binary transport is off; " + notSent);
        return;
    }
    // After this window closed, the name may be another window's.
    const auto& stream = std::static_pointer_cast<BinaryStreamImpl>(it->second);
    // With a key, the stream must still be bound to it; the stream's change count lets the message
    // be said again once that count moves.
    if (!channelKey_.empty() && !stream->boundTo(channelKey_)) {
        refusals_->tell(
            name, stream->changeCount(),
            "sendBinaryData \"" + name + "\": the window was closed and the name is no longer its own; " + notSent);
        return;
    }
    // An empty block goes to the stream too, which refuses it and says why.
    connector::common::DataBuffer buffer(data.data(), data.size());
    // A successful send makes the next refusal be said again at once. A failed one is said under
    // the stream's change count, so repeats stay quiet until that count moves or a send succeeds.
    if (stream->send(std::move(buffer)))
        refusals_->changed(name);
    else
        refusals_->tell(name, stream->changeCount(),
                        "sendBinaryData \"" + name + "\": the page did not take the " + std::to_string(data.size()) +
                            " bytes (no page holds the channel, it did not make room in time, or the transport is "
                            "down)");
    // A buffer the stream did not take frees its block itself.
}
