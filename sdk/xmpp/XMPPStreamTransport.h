#pragma once
// The byte side of XMPPStream (internal to it): a stack of small layers, each with the same two
// entry points, writeData going down and handleDataRead coming up:
//
//   XMPPStreamTransport    top: which stanza each write carries, events to the stream
//   XMPPByteFilterLayer    only once a byte filter is installed (stream compression)
//   XMPPConnectionLayer    TCP, TLS after STARTTLS, the write queue on the socket
//
// A layer that fails reports once through its error signal and passes nothing on. Everything
// runs on the stream's I/O thread. One transport serves one connection attempt.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPError.h"
#include "xmpp/XMPPStreamByteFilter.h"

class XMPPStreamLayer {
public:
    virtual ~XMPPStreamLayer() = default;
    // Bytes going out, towards the socket.
    virtual void writeData(platform::Data data) = 0;
    // Bytes coming in, towards the XML parser.
    virtual void handleDataRead(platform::Data data) = 0;

    void setParentLayer(XMPPStreamLayer* parent) { parent_ = parent; }
    void setChildLayer(XMPPStreamLayer* child) { child_ = child; }
    // The error signal.
    std::function<void(const XMPPErrorPtr&)> onError;

protected:
    void writeDataToChildLayer(platform::Data data) {
        if (child_) child_->writeData(std::move(data));
    }
    void writeDataToParentLayer(platform::Data data) {
        if (parent_) parent_->handleDataRead(std::move(data));
    }

private:
    XMPPStreamLayer* parent_ = nullptr;
    XMPPStreamLayer* child_ = nullptr;
};

// Runs the stream's XMPPStreamByteFilter on every block both ways.
class XMPPByteFilterLayer : public XMPPStreamLayer {
public:
    explicit XMPPByteFilterLayer(std::shared_ptr<XMPPStreamByteFilter> filter) : filter_(std::move(filter)) {}
    void writeData(platform::Data data) override;
    void handleDataRead(platform::Data data) override;
    // Lets go of the filter when the connection closes (the layer itself may live on a little).
    void close() { filter_.reset(); }

private:
    std::shared_ptr<XMPPStreamByteFilter> filter_;
};

class XMPPConnectionLayer;

// What the transport reports to the stream, on the I/O thread.
class XMPPStreamTransportDelegate {
public:
    virtual ~XMPPStreamTransportDelegate() = default;
    virtual void transportDidConnect() = 0;
    // `bytes` arrived on the socket (counted before the byte filter).
    virtual void transportDidReceiveBytes(std::size_t bytes) = 0;
    // Data for the XML parser.
    virtual void transportDidReadData(const platform::Data& data) = 0;
    // One write reached the socket (`bytes` of it after the filter); `element` is the stanza
    // it carried, if any.
    virtual void transportDidWrite(const XMPPElementPtr& element, std::size_t bytes, bool queueEmpty) = 0;
    // The connection failed; the stream closes the transport.
    virtual void transportDidFail(const XMPPErrorPtr& error) = 0;
};

class XMPPStreamTransport : public XMPPStreamLayer {
public:
    // `lockOwner` keeps the stream alive through a handler (nullptr once it is gone).
    XMPPStreamTransport(asio::io_context& io, std::function<std::shared_ptr<void>()> lockOwner,
                        XMPPStreamTransportDelegate& delegate);
    ~XMPPStreamTransport() override;
    XMPPStreamTransport(const XMPPStreamTransport&) = delete;
    XMPPStreamTransport& operator=(const XMPPStreamTransport&) = delete;

    void connect(const std::string& host, std::uint16_t port);
    bool isOpen() const;

    // Queues `text` through the layers; `element` is the stanza it carries. When a layer
    // fails during this very write the error is returned instead of reported (nothing is
    // written); the stream then closes.
    XMPPErrorPtr write(const std::string& text, XMPPElementPtr element);
    // Installs the byte filter layer between this layer and the connection.
    void setByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter);

    void pauseReading();
    void resumeReading();

    // Starts TLS on the connected socket (reading must be paused and idle); `done` gets the
    // handshake error or the server's certificate chain (DER).
    void startTLS(const std::string& serverName,
                  std::function<void(const XMPPErrorPtr&, std::vector<platform::Data>)> done);

    // Closes the socket; returns the stanzas of the writes that never reached it.
    std::vector<XMPPElementPtr> close();

    void writeData(platform::Data data) override { writeDataToChildLayer(std::move(data)); }
    void handleDataRead(platform::Data data) override { delegate_.transportDidReadData(data); }

private:
    void fail(const XMPPErrorPtr& error);
    void didWriteBlock(std::size_t bytes, bool queueEmpty);

    asio::io_context& io_;
    XMPPStreamTransportDelegate& delegate_;
    std::shared_ptr<XMPPConnectionLayer> connection_;
    std::shared_ptr<XMPPByteFilterLayer> filter_;
    std::deque<XMPPElementPtr> inFlight_;  // one entry per write not yet on the socket
    bool closed_ = false;
    bool inWrite_ = false;
    XMPPErrorPtr writeFailure_;
};
