#pragma once
// The fixed waits of the sign-in and sign-off, and the one setting that scales them.
namespace KQLoginWaits {

// Seconds a sign-in waits for the outcome of the XMPP sign-in.
inline constexpr double kXMPPLoginWait = 180;
// Seconds a sign-off waits for the XMPP session to end.
inline constexpr double kLogoffWait = 20;
// The longest delay before an automatic XMPP retry.
inline constexpr double kMaxRetryDelay = 600;
// Automatic XMPP retries before the sign-in gives up with 500.
inline constexpr int kMaxRetries = 3;

// Every wait above is multiplied by this factor (1 unless a test shortens them).
void setFactor(double factor);
double factor();

}  // namespace KQLoginWaits
