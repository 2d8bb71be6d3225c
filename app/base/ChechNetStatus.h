#pragma once
// The network check screens make before their requests: 1 when the local Wi-Fi is reachable,
// else 2 when the internet is reachable some other way (mobile data), else 0. Reads the
// platform's network status source. Any thread.
class ChechNetStatus {
public:
    static long checkDreviceNetStatus();
};
