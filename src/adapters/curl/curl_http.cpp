/*
 * Runs blocking HTTP GETs and JSON POSTs on libcurl's easy interface and turns its C callbacks
 * into a response head, body chunks and a status. Each request gets a new handle from prepare and
 * a Transfer on the stack; perform runs them, and the header, body and progress callbacks record
 * what happened in that Transfer. Its flags are read before curl's own result code, because a
 * callback that stops a transfer shows up there only as a general error. The head is handed over
 * once and before the first body bytes, with interim answers and followed redirects left out. A
 * GET streams its body to the caller, while a POST stops as soon as the final head is in.
 */
#include "adapters/curl/curl_http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "util/io.h"
#include "util/text.h"

namespace quillmar {

namespace {

// The once flag makes clients built at the same time on several threads wait for a single
// initialisation, which must be done before the first easy handle is created.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

using Clock = std::chrono::steady_clock;

// The state one transfer shares with curl's callbacks. The callbacks are
// called from C and must not throw.
struct Transfer {
    // Borrowed from Prepared, which owns the handle; current_head asks it for the response code.
    CURL* easy = nullptr;
    // The response whose head is being read (each of a redirect chain, and
    // interim 1xx answers, has its own).
    int status = 0;
    // Tells a redirect that curl follows from a 3xx that is itself the answer, such as a 304,
    // which has no Location.
    bool has_location = false;
    HttpHeaders headers;
    // Both callbacks point at the caller's function objects, which must outlive perform. They stay
    // null for a POST, and then nobody is asked.
    const std::function<bool(const HttpResponseHead&)>* on_head = nullptr;
    const std::function<bool(std::span<const std::uint8_t>)>* on_chunk = nullptr;
    bool stop_after_head = false;  // a POST: the answer's body is not read
    // Being set means the head was handed over; header lines after that are ignored.
    std::optional<HttpResponseHead> head;
    // Set when the caller refused the head or a chunk, or when a callback caught an exception.
    bool aborted = false;
    // Anything received (or sent) restarts the stall clock.
    std::chrono::milliseconds stall_limit{0};
    Clock::time_point last_activity = Clock::now();
    // The byte totals of the previous progress call; only a change in them counts as activity
    // there.
    curl_off_t last_down = 0, last_up = 0;
    bool stalled = false;
};

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// "HTTP/1.1 200 OK", "HTTP/2 404": the code; 0 when there is none.
int status_of(std::string_view line) {
    // Exactly three digits must follow the first space. For "HTTP/2 404" the space is at 6, so i
    // runs from 7 to 10, which equals space + 4, and gives 404; "HTTP/2 40" ends at 9 and gives 0.
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int code = 0;
    std::size_t i = space + 1;
    for (; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return i == space + 4 ? code : 0;
}

// The body length if the headers tell it. A chunked body has no length in advance, so it gives
// nullopt even beside a Content-Length; of several readable lengths the last one counts.
std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
        if (equals_ignoring_ascii_case(name, "Transfer-Encoding") &&
            value.find("chunked") != std::string::npos)
            return std::nullopt;
        // At most 19 digits are read: the largest such number, 9999999999999999999, still fits in
        // 64 bits, so the sum below cannot overflow.
        if (!equals_ignoring_ascii_case(name, "Content-Length") || value.empty() ||
            value.size() > 19)
            continue;
        std::uint64_t number = 0;
        bool digits = true;
        for (char c : value) {
            if (c < '0' || c > '9') digits = false;
            else number = number * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits) length = number;
    }
    return length;
}

HttpResponseHead current_head(Transfer& transfer) {
    HttpResponseHead head;
    head.status = transfer.status;
    // No code could be read from a status line, so curl's own record of the last response is used.
    if (head.status == 0) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
    }
    head.status_text = http_status_text(head.status);
    head.content_length = content_length(transfer.headers);
    head.headers = transfer.headers;
    return head;
}

// Hands the final head to the caller once; false when the caller refused it.
bool send_head(Transfer& transfer) {
    // Lets on_body call this for each chunk while the caller sees the head only once.
    if (transfer.head) return true;
    transfer.head = current_head(transfer);
    if (transfer.on_head && !(*transfer.on_head)(*transfer.head)) {
        transfer.aborted = true;
        return false;
    }
    return true;
}

// Curl calls this with one header line at a time, not NUL-terminated, so the length must come from
// size * count. Returning any other number than that ends the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    transfer.last_activity = Clock::now();
    try {
        // Trailers of a chunked body come after the head was handed over.
        if (transfer.head) return bytes;
        std::string_view line(data, bytes);
        // Each response of a redirect chain starts with its own status line.
        if (line.rfind("HTTP/", 0) == 0) {
            // Without this the final answer would also carry the headers of the redirects before
            // it.
            transfer.headers.clear();
            transfer.status = status_of(line);
            transfer.has_location = false;
            return bytes;
        }
        if (trim_line(line).empty()) {
            // The end of a head: an interim answer, or a redirect curl follows,
            // is not the answer.
            if (transfer.status >= 100 && transfer.status <= 199) return bytes;
            // A 302 with a Location is skipped and the next status line starts afresh; a 304
            // without one falls through and is handed over.
            if (transfer.status >= 300 && transfer.status <= 399 && transfer.has_location) return bytes;
            if (!send_head(transfer)) return 0;
            // Returning 0 ends a POST on purpose. Curl reports that as an error, which perform
            // turns into success because the head is there.
            return transfer.stop_after_head ? 0 : bytes;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(trim_line(line.substr(0, colon)));
            if (equals_ignoring_ascii_case(name, "Location")) transfer.has_location = true;
            transfer.headers.emplace_back(std::move(name), std::string(trim_line(line.substr(colon + 1))));
        }
        return bytes;
    } catch (...) {
        // An exception must not pass through curl's C frames, and in a noexcept function it would
        // end the program, so it becomes an aborted transfer.
        transfer.aborted = true;
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    transfer.last_activity = Clock::now();
    try {
        // The head goes out first, even if on_header_line did not see its end. The error constant
        // is returned rather than 0, since 0 would mean success for an empty chunk.
        if (!send_head(transfer)) return CURL_WRITEFUNC_ERROR;
        if (transfer.on_chunk &&
            !(*transfer.on_chunk)({reinterpret_cast<const std::uint8_t*>(data), bytes})) {
            transfer.aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    } catch (...) {
        transfer.aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
}

// Called by curl at least about once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (down != transfer.last_down || up != transfer.last_up) {
        transfer.last_down = down;
        transfer.last_up = up;
        transfer.last_activity = now;
    }
    // A limit of zero turns the stall check off. Time spent connecting counts too, as the clock
    // starts in perform.
    if (transfer.stall_limit.count() > 0 && now - transfer.last_activity >= transfer.stall_limit) {
        transfer.stalled = true;
        // Any value but 0 makes curl abort; the flag lets perform report a stall instead of curl's
        // general message.
        return 1;
    }
    return 0;
}

// Adds the extra certificates to the store OpenSSL verifies against.
CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void* user) noexcept {
    const auto& pem = *static_cast<const std::string*>(user);
    // The store still belongs to the SSL context and must not be freed here. The certificates join
    // those it already holds.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return CURLE_OUT_OF_MEMORY;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so ours is released whether or not the certificate
        // was added.
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    // A text that yields no certificate at all fails the transfer.
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The scheme as curl reads it: letter case does not matter.
bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // substr stops at the end of a shorter URL, which then compares unequal.
    return equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

std::string transfer_error(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) text += std::string(": ") + detail;
    return text;
}

}  // namespace

CurlHttpClient::CurlHttpClient(CurlHttpOptions options) : options_(std::move(options)) {
    global_init();
    if (options_.extra_ca_file) {
        // Read once and kept in a member, because each transfer passes the address of this text to
        // the OpenSSL callback.
        auto pem = read_file_bytes(*options_.extra_ca_file);
        if (pem) extra_ca_pem_ = std::move(*pem);
    }
}

namespace {

// What must stay alive and in place while curl runs. It is kept on the heap because curl holds the
// address of the error buffer, which a move would change.
struct Prepared {
    Easy easy;
    HeaderList headers;
    char error[CURL_ERROR_SIZE] = {};
};

Result<std::unique_ptr<Prepared>> prepare(const std::string& url, const HttpHeaders& headers,
                                          std::chrono::milliseconds timeout, const std::string& user_agent,
                                          const std::string& extra_ca_pem) {
    auto prepared = std::make_unique<Prepared>();
    prepared->easy.reset(curl_easy_init());
    CURL* easy = prepared->easy.get();
    if (!easy) return fail("could not create an HTTP transfer");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, prepared->error);
    // Keeps curl from using signals for timeouts, which would not work in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Shuts out the other schemes curl may be built with, such as file.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS: a request that began over https (a
    // telemetry event with its secret included) must not go on in the clear.
    const bool secure = is_https(url);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Limits the whole transfer, body included. With zero there is no such limit, and only the
    // connect and stall limits apply.
    if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (!extra_ca_pem.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_certificates);
        // Curl keeps just this pointer, so the string must outlive the transfer; the callback
        // reads it as const.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&extra_ca_pem));
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(list, line.c_str());
        // A failed append leaves the old list untouched and still ours, so it is freed here.
        if (!grown) {
            curl_slist_free_all(list);
            return fail("could not build the request headers");
        }
        list = grown;
    }
    // Curl borrows the list without copying it, so Prepared owns it until the transfer is over.
    prepared->headers.reset(list);
    if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    return prepared;
}

// Runs the prepared transfer with `transfer` behind curl's callbacks.
Status perform(Prepared& prepared, Transfer& transfer, std::chrono::milliseconds stall_limit) {
    CURL* easy = prepared.easy.get();
    transfer.easy = easy;
    transfer.stall_limit = stall_limit;
    transfer.last_activity = Clock::now();
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // Curl leaves progress calls off by default; without this line on_progress would not run and
    // no stall would be noticed.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    CURLcode code = curl_easy_perform(easy);
    // The order matters: a refusal or a stall also gives a curl error code, and the checks for
    // them must come first to name the real cause.
    if (transfer.aborted) return fail("aborted");
    if (transfer.stalled) return fail(http_stall_text(stall_limit));
    // A POST ends itself once the head is in.
    if (transfer.stop_after_head && transfer.head) return {};
    if (code != CURLE_OK) return fail(transfer_error(code, prepared.error));
    return {};
}

}  // namespace

// Success means that the transfer ran to its end, whatever the HTTP status: a 404 reaches on_head
// and its body on_chunk like a 200. When either callback returns false, the result is the error
// "aborted".
Status CurlHttpClient::get(const HttpGet& request,
                           const std::function<bool(const HttpResponseHead&)>& on_head,
                           const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
    auto prepared = prepare(request.url, request.headers, request.timeout, options_.user_agent, extra_ca_pem_);
    if (!prepared) return fail(std::move(prepared).error());
    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    if (auto done = perform(**prepared, transfer, options_.stall_limit); !done) return done;
    // A head that ended in a way the header callback did not take for the end.
    if (!send_head(transfer)) return fail("aborted");
    return {};
}

Result<HttpResponseHead> CurlHttpClient::post_json(const std::string& url, const std::string& body,
                                                   std::chrono::milliseconds timeout) {
    auto prepared = prepare(url, {{"Content-Type", "application/json"}}, timeout, options_.user_agent,
                            extra_ca_pem_);
    if (!prepared) return fail(std::move(prepared).error());
    CURL* easy = (*prepared)->easy.get();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // Curl does not copy the body; the caller's string lasts long enough because perform blocks
    // until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    // With the size given, curl does not look for a terminating NUL, so a NUL inside the body does
    // not cut it short.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    Transfer transfer;
    transfer.stop_after_head = true;
    if (auto done = perform(**prepared, transfer, options_.stall_limit); !done) return fail(std::move(done).error());
    // Reached when curl finished without an error but on_header_line saw no end of a final head;
    // the head is then built from what was collected.
    if (!transfer.head) transfer.head = current_head(transfer);
    return *transfer.head;
}

}  // namespace quillmar
