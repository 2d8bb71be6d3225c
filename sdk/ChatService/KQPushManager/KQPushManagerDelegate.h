/*
 * Declares the callbacks through which push manager results reach the app, split into a chat part
 * and a device part that one class joins. Each callback has an empty body, so a listener overrides
 * just those it wants. The string constants beside them spell the callback names with one colon
 * per argument.
 */
#pragma once
// The push manager's event protocols; every event is optional (see respondsTo).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/dispatch/MulticastDelegate.h"

// A forward declaration is enough because the errors travel here as shared pointers; an override
// that reads the error needs the full type.
class KQError;

// The inheritance is virtual so that a listener deriving from both parts holds one base object and
// converts to it without ambiguity.
class KQPushManagerDelegateBase : public virtual platform::DelegateBase {};

class KQPushManagerDelegateChat : public virtual KQPushManagerDelegateBase {
public:
    static constexpr const char* kDidIgnoreGroupPushNotification = "didIgnoreGroupPushNotification:error:";
    virtual void didIgnoreGroupPushNotification(const std::optional<std::vector<std::string>>&,
                                                std::shared_ptr<KQError>) {}
};

class KQPushManagerDelegateDevice : public virtual KQPushManagerDelegateBase {
public:
    static constexpr const char* kDidReceiveRemoteNotification = "didReceiveRemoteNotification:";
    static constexpr const char* kDidRegisterDeviceWithToken = "didRegisterDeviceWithToken:error:";
    static constexpr const char* kDidUnregisterDeviceWithError = "didUnregisterDeviceWithError:";
    static constexpr const char* kDidFetchIgnoreGroupIds = "didFetchIgnoreGroupIds:error:";
    static constexpr const char* kDidBindDeviceWithError = "didBindDeviceWithError:";
    static constexpr const char* kDidUnbindDeviceWithError = "didUnbindDeviceWithError:";

    virtual void didReceiveRemoteNotification(const platform::Value& /*userInfo*/) {}
    virtual void didRegisterDeviceWithToken(const std::optional<std::string>& /*token*/, std::shared_ptr<KQError>) {}
    virtual void didUnregisterDeviceWithError(std::shared_ptr<KQError>) {}
    // The optional keeps "no list" apart from a list that is present but empty, so test it before
    // reading.
    virtual void didFetchIgnoreGroupIds(const std::optional<std::vector<std::string>>&, std::shared_ptr<KQError>) {}
    virtual void didBindDeviceWithError(std::shared_ptr<KQError>) {}
    virtual void didUnbindDeviceWithError(std::shared_ptr<KQError>) {}
};

class KQPushManagerDelegate : public KQPushManagerDelegateChat, public KQPushManagerDelegateDevice {};
