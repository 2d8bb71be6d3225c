/*
 * Asks about local Wi-Fi first and returns at once when it is reachable; the general internet
 * query only decides between 2 and 0.
 */
#include "base/ChechNetStatus.h"

#include "platform/net/Reachability.h"

using platform::net::Reachability;

long ChechNetStatus::checkDreviceNetStatus() {
    if (Reachability::reachabilityForLocalWiFi()->currentReachabilityStatus() != Reachability::NotReachable) return 1;
    return Reachability::reachabilityForInternetConnection()->currentReachabilityStatus() != Reachability::NotReachable
               ? 2
               : 0;
}
