/*
 * Runs an HTTP exchange on the calling thread, with a new libcurl handle for each try.
 * startSynchronous() repeats runOnce(), which turns the stored settings into curl options,
 * performs the transfer, sorts out the failure and moves a finished download into place. During
 * the transfer curl calls the three thunks with `this`, and they find the state of the running try
 * through attempt_. A non-empty errorDescription_ is what marks a failure. Of the request's
 * members only cancelled_ is atomic, so the settings and results must not be touched from another
 * thread during a run.
 */
#include "platform/net/HTTPRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <strings.h>

#include "platform/Clock.h"

namespace platform::net {

namespace {

// Guards gTrustFile, which requests on several threads may read while it is being set; readers get
// a copy.
std::mutex gTrustMutex;
std::string gTrustFile;

void globalInit() {
    // A function-local static is initialised once even when several threads construct their first
    // request together.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // Without the size check "Host" would match the start of "Hostname".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string s) {
    // Takes unsigned char because std::isspace() is undefined for negative values.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Owns a curl URL handle. get() copies the part and frees curl's string, and gives an empty string
// when the part is absent.
struct CurlURL {
    CURLU* h = curl_url();
    ~CurlURL() { curl_url_cleanup(h); }
    std::string get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return {};
        std::string s(out);
        curl_free(out);
        return s;
    }
};

}  // namespace

// State of one runOnce() call. It lives on that call's stack and is shared with the thunks.
struct HTTPRequest::Attempt {
    CURL* curl = nullptr;
    TimePoint start;
    bool aborted = false;      // by time-out or cancel
    bool abortedByTimeout = false;
    std::FILE* file = nullptr;  // open download file
    bool fileFailed = false;
    bool toFile = false;
    // Bytes already in the partial file; set back to 0 when the server sends the whole body
    // instead of the rest.
    std::uint64_t resumeOffset = 0;
    // The starting value equals no real amount, so even a first report of 0 gets through; later
    // repeats of an amount are dropped.
    std::uint64_t lastUp = UINT64_MAX, lastDown = UINT64_MAX;
};

HTTPRequest::HTTPRequest(std::string url) : url_(std::move(url)) { globalInit(); }

HTTPRequest::~HTTPRequest() = default;

// Names match without regard to case. A replaced header keeps its place and its first spelling.
void HTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers_) {
        if (equalsIgnoreCase(n, name)) {
            v = value;
            return;
        }
    }
    headers_.emplace_back(name, value);
}

std::string HTTPRequest::requestHeader(const std::string& name) const {
    for (auto& [n, v] : headers_)
        if (equalsIgnoreCase(n, name)) return v;
    return {};
}

void HTTPRequest::addPostValue(const std::string& name, const std::string& value) {
    formValues_.emplace_back(name, value);
}

void HTTPRequest::addFile(const std::string& path, const std::string& fieldName) {
    // Stored as (field, path), the reverse of the argument order, which is how runOnce() unpacks
    // it.
    formFiles_.emplace_back(fieldName, path);
}

std::string HTTPRequest::responseHeader(const std::string& name) const {
    for (auto& [n, v] : responseHeaders_)
        if (equalsIgnoreCase(n, name)) return v;
    return {};
}

std::string HTTPRequest::temporaryDownloadPath(const std::string& destination) {
    return destination + ".download";
}

void HTTPRequest::setTrustedCertificatesFile(const std::string& pemPath) {
    std::lock_guard lock(gTrustMutex);
    gTrustFile = pemPath;
}

std::string HTTPRequest::trustedCertificatesFile() {
    std::lock_guard lock(gTrustMutex);
    return gTrustFile;
}

bool HTTPRequest::isValidURL(const std::string& url) {
    CurlURL u;
    // With flags 0 curl guesses no scheme, so a bare host name with a path is refused.
    if (url.empty() || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    return !u.get(CURLUPART_SCHEME).empty() && !u.get(CURLUPART_HOST).empty();
}

// Meant for single components, not whole URLs: "/" and "%" are encoded too, so encoding twice
// changes the text. A space becomes "%20", and a two-byte UTF-8 character becomes two escapes.
std::string HTTPRequest::percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Only raises a flag, which progressThunk() polls. Nothing lowers it again, so a later start on
// this object ends as cancelled at once.
void HTTPRequest::cancel() { cancelled_ = true; }

// curl calls this regularly, also while no data moves, which is what lets a stalled transfer end.
// A nonzero return makes curl abort. Cancel is checked before the time-out, so a cancelled request
// is not reported as timed out here.
int HTTPRequest::progressThunk(void* p, long long dltotal, long long dlnow, long long ultotal,
                               long long ulnow) {
    auto* self = static_cast<HTTPRequest*>(p);
    Attempt& a = *self->attempt_;
    if (self->cancelled_) {
        a.aborted = true;
        return 1;
    }
    if (self->timeout_ > 0 &&
        Clock::current()->now() - a.start > seconds(self->timeout_)) {
        a.aborted = true;
        a.abortedByTimeout = true;
        return 1;
    }
    if (self->uploadProgress_ && ultotal > 0 && std::uint64_t(ulnow) != a.lastUp) {
        a.lastUp = std::uint64_t(ulnow);
        self->uploadProgress_(std::uint64_t(ulnow), std::uint64_t(ultotal));
    }
    // toFile is set once a 2xx body is being written to disk, so the body of an error reply
    // reports no download progress.
    if (self->downloadProgress_ && a.toFile && dltotal > 0 && std::uint64_t(dlnow) != a.lastDown) {
        a.lastDown = std::uint64_t(dlnow);
        // Counts the resumed part in: with 400 bytes on disk, 600 to come and 150 received, it
        // reports 550 of 1000.
        self->downloadProgress_(a.resumeOffset + std::uint64_t(dlnow),
                                a.resumeOffset + std::uint64_t(dltotal));
    }
    return 0;
}

// curl hands over one header line per call, not null-terminated. Returning anything but the full
// length would abort the transfer. Repeated names are all kept, and responseHeader() finds the
// first.
size_t HTTPRequest::headerThunk(char* data, size_t size, size_t n, void* p) {
    auto* self = static_cast<HTTPRequest*>(p);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        self->responseHeaders_.clear();  // a new status line (after 100 Continue)
        return size * n;
    }
    // Splits at the first colon, so a value with colons of its own stays whole. The blank line
    // that ends the headers has none and is skipped.
    auto colon = line.find(':');
    if (colon != std::string::npos)
        self->responseHeaders_.emplace_back(trim(line.substr(0, colon)),
                                            trim(line.substr(colon + 1)));
    return size * n;
}

size_t HTTPRequest::writeThunk(char* data, size_t size, size_t n, void* p) {
    auto* self = static_cast<HTTPRequest*>(p);
    Attempt& a = *self->attempt_;
    size_t len = size * n;
    // The file is opened at the first body bytes, when the status is known. The body of a reply
    // outside 2xx goes to memory, leaving the partial file untouched.
    if (!self->downloadPath_.empty() && !a.file && !a.fileFailed) {
        long code = 0;
        curl_easy_getinfo(a.curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200 && code < 300) {
            std::string tmp = temporaryDownloadPath(self->downloadPath_);
            // 206 means the server continues from the requested offset. A 200 answer to a range
            // request carries the whole body, so the partial file is overwritten; appending would
            // duplicate its start.
            bool append = code == 206 && a.resumeOffset > 0;
            if (!append) a.resumeOffset = 0;
            a.file = std::fopen(tmp.c_str(), append ? "ab" : "wb");
            if (!a.file) {
                // A short count makes curl stop with a write error; fileFailed lets runOnce() name
                // the real cause.
                a.fileFailed = true;
                return 0;
            }
            a.toFile = true;
        }
    }
    if (a.file) {
        if (std::fwrite(data, 1, len, a.file) != len) {
            a.fileFailed = true;
            return 0;
        }
        return len;
    }
    self->responseData_.insert(self->responseData_.end(), data, data + len);
    return len;
}

void HTTPRequest::startSynchronous() {
    // Negative retry counts act as 0. Each try has its own time-out, so 1 retry and 10 seconds can
    // take about 20 seconds.
    int attemptsLeft = 1 + std::max(0, retriesOnTimeout_);
    while (attemptsLeft-- > 0) {
        runOnce();
        if (!timedOut_ || cancelled_) break;
    }
}

void HTTPRequest::runOnce() {
    // Clears the results of the previous try, so a repeat does not mix two replies.
    status_ = 0;
    responseData_.clear();
    responseHeaders_.clear();
    errorDescription_.clear();
    timedOut_ = false;
    if (cancelled_) {
        errorDescription_ = kCancelledDescription;
        return;
    }

    Attempt a;
    // Points to a local, so each return below has to set attempt_ back to null.
    attempt_ = &a;
    a.curl = curl_easy_init();
    if (!a.curl) {
        errorDescription_ = kConnectionFailureDescription;
        attempt_ = nullptr;
        return;
    }
    CURL* c = a.curl;

    // The server name (or a "Host" header) naming another host than the address (an https
    // host reached by its ip) becomes the address's host name, connected to the original
    // address, so certificate and host name checks apply to the name the caller asked for.
    std::string url = url_;
    std::string connectTo;
    // A name from setServerName() wins over a "Host" header.
    std::string hostHeader = serverName_.empty() ? requestHeader("Host") : serverName_;
    bool dropHostHeader = false;
    {
        CurlURL u;
        if (curl_url_set(u.h, CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK) {
            errorDescription_ = "Unable to create request (bad url?)";
            curl_easy_cleanup(c);
            attempt_ = nullptr;
            return;
        }
        std::string scheme = u.get(CURLUPART_SCHEME);
        std::string host = u.get(CURLUPART_HOST);
        std::string wanted = hostHeader;
        // Cuts a port off, as in "cam:8443" to "cam". A bracketed IPv6 address is left whole
        // because its colons are not port separators.
        if (!wanted.empty() && wanted.front() != '[') {
            auto colon = wanted.rfind(':');
            if (colon != std::string::npos) wanted.resize(colon);
        }
        if (equalsIgnoreCase(scheme, "https") && !wanted.empty() && !equalsIgnoreCase(wanted, host)) {
            std::string port = u.get(CURLUPART_PORT);
            if (port.empty()) port = "443";
            // curl's form is host:port:connect-host:connect-port. For the name "cam" and an
            // address on host "box", port 8443, this is "cam:8443:box:8443": the URL then says
            // "cam" while the connection goes to "box".
            connectTo = wanted + ":" + port + ":" + host + ":" + port;
            curl_url_set(u.h, CURLUPART_HOST, wanted.c_str(), 0);
            url = u.get(CURLUPART_URL);
            // curl now builds "Host" from the rewritten URL, so the caller's own header is left
            // out below.
            dropHostHeader = true;
        }
    }

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals, which are unsuitable in a process with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed; the caller sees the 3xx status and its headers.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string trust = trustedCertificatesFile();
    if (!trust.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, trust.c_str());
    curl_slist* connectList = nullptr;
    if (!connectTo.empty()) {
        // curl keeps only the pointer to such a list, so it must outlive the transfer.
        connectList = curl_slist_append(connectList, connectTo.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectList);
    }
    if (!persistent_) {
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Without this curl never calls the progress function, and time-outs and cancel would stop
    // working.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // The plus sign turns the lambda into a plain function pointer, which the variadic setopt call
    // needs.
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t dt, curl_off_t dn,
                                                      curl_off_t ut, curl_off_t un) {
        return progressThunk(p, dt, dn, ut, un);
    });
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HTTPRequest::writeThunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HTTPRequest::headerThunk);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);

    curl_slist* headerList = nullptr;
    for (auto& [n, v] : headers_) {
        if (dropHostHeader && equalsIgnoreCase(n, "Host")) continue;
        if (equalsIgnoreCase(n, "Accept-Encoding")) continue;  // curl negotiates and decodes
        // In curl's syntax "Name;" sends a header with an empty value, whereas "Name:" would
        // remove the header.
        std::string line = v.empty() ? n + ";" : n + ": " + v;
        headerList = curl_slist_append(headerList, line.c_str());
    }
    // Takes out curl's own "Expect: 100-continue", so an upload does not wait for an interim
    // reply.
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList);

    curl_mime* mime = nullptr;
    if (!formValues_.empty() || !formFiles_.empty()) {
        mime = curl_mime_init(c);
        for (auto& [name, value] : formValues_) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        for (auto& [field, path] : formFiles_) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, field.c_str());
            if (curl_mime_filedata(part, path.c_str()) != CURLE_OK) {
                // The text set here also keeps the transfer below from starting.
                errorDescription_ = "The file could not be read";
            }
            curl_mime_type(part, "application/octet-stream");
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
        if (method_ != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (method_ == "GET" && body_.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
        // Tells curl not to wait for a body, which a reply to HEAD lacks whatever its length
        // header says.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // curl does not copy these bytes, so body_ must stay unchanged until the transfer ends.
        // The explicit size lets them contain zeros.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body_.data()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size()));
        if (method_ != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    if (!downloadPath_.empty()) {
        std::error_code ec;
        std::string tmp = temporaryDownloadPath(downloadPath_);
        auto size = std::filesystem::file_size(tmp, ec);
        // A missing partial file sets `ec` and the download starts from the beginning. With resume
        // on, a repeat after a time-out continues from what the timed-out try left.
        if (allowResume_ && !ec && size > 0) {
            a.resumeOffset = size;
            curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, curl_off_t(size));
        } else {
            std::filesystem::remove(tmp, ec);
        }
    }

    // Taken just before the transfer, so the limit covers connecting as well as the whole
    // exchange, not only idle time.
    a.start = Clock::current()->now();
    CURLcode rc = errorDescription_.empty() ? curl_easy_perform(c) : CURLE_READ_ERROR;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_);
    // Closed before the size is read and the file renamed, so buffered bytes have been written
    // out.
    if (a.file) std::fclose(a.file);

    if (rc != CURLE_OK && errorDescription_.empty()) {
        // The order matters: a file error reaches us as a curl error too, and a time-out also sets
        // `aborted`, so the more specific causes come first.
        if (a.fileFailed) {
            errorDescription_ = "The file could not be written";
        } else if (a.abortedByTimeout || rc == CURLE_OPERATION_TIMEDOUT) {
            errorDescription_ = kTimedOutDescription;
            timedOut_ = true;
        } else if (a.aborted || cancelled_) {
            errorDescription_ = kCancelledDescription;
        } else {
            errorDescription_ = kConnectionFailureDescription;
        }
        // A reply cut short is no reply.
        if (!a.fileFailed) status_ = 0;
    }

    if (!downloadPath_.empty()) {
        std::string tmp = temporaryDownloadPath(downloadPath_);
        std::error_code ec;
        if (rc == CURLE_OK && !a.toFile && status_ >= 200 && status_ < 300) {
            // With no body bytes writeThunk() never ran and no partial file was opened, so the
            // empty destination is created here.
            std::FILE* f = std::fopen(downloadPath_.c_str(), "wb");  // an empty body
            if (f) std::fclose(f);
            else errorDescription_ = "The file could not be written";
        } else if (rc == CURLE_OK && a.toFile) {
            // Ends the progress at the full amount, since curl's last call may have reported less.
            if (downloadProgress_) {
                auto size = std::filesystem::file_size(tmp, ec);
                if (!ec) downloadProgress_(size, size);
            }
            // The destination gets its new content only now, by a rename within one directory, so
            // a failed transfer leaves an older file there intact.
            std::filesystem::rename(tmp, downloadPath_, ec);
            if (ec) errorDescription_ = "The file could not be written";
        } else if (!allowResume_) {
            // Without resume the partial file has no further use; with it, the file stays for the
            // next run.
            std::filesystem::remove(tmp, ec);
        }
    }

    // The form and the lists are freed only now because curl was using them during the transfer.
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(headerList);
    curl_slist_free_all(connectList);
    curl_easy_cleanup(c);
    attempt_ = nullptr;
}

}  // namespace platform::net
