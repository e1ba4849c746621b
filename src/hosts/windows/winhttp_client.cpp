#include "hosts/windows/winhttp_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "hosts/windows/win_util.h"
#include "util/text.h"

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int connect_timeout_ms = 30000;
constexpr const char* timeout_text = "Timeout was reached";

// WinHTTP's own codes (12000 and up) have their texts in winhttp.dll.
std::string winhttp_error_text(DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return win::error_text(code);
    LocalMem<wchar_t> buffer;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  GetModuleHandleW(L"winhttp.dll"), code, 0,
                                  reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer.get(), length) : L"WinHTTP error";
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return win::narrow(text) + " (os error " + std::to_string(code) + ")";
}

class InternetHandle {
  public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        if (this != &other) {
            if (handle_) WinHttpCloseHandle(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_ = nullptr;
};

// The whole-request time-out and the stall limit. WinHTTP's own time-outs
// bound single calls, so each blocking call waits at most the stall limit for
// data, and never past what is left of the request's time.
class Deadline {
  public:
    Deadline(std::chrono::milliseconds timeout, std::chrono::milliseconds stall)
        : end_(timeout.count() > 0 ? std::optional(Clock::now() + timeout) : std::nullopt),
          stall_(stall) {}

    // Sets the next call's time-outs; false when no time is left.
    bool arm(HINTERNET request) const {
        long long wait = stall_.count() > 0 ? stall_.count() : 0x7fffffff;
        long long resolve = 0;  // no limit of its own
        long long connect = connect_timeout_ms;
        if (end_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*end_ - Clock::now()).count();
            if (left <= 0) return false;
            cut_to_deadline_ = left < wait;
            wait = std::min(wait, left);
            resolve = left;
            connect = std::min(connect, left);
        }
        auto ms = [](long long value) { return static_cast<int>(std::min<long long>(value, 0x7fffffff)); };
        // The wait for the head has an option of its own (Wine keeps it apart
        // from the receive time-out).
        DWORD head_wait = static_cast<DWORD>(ms(wait));
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
        return WinHttpSetTimeouts(request, ms(resolve), ms(connect), ms(wait), ms(wait)) != FALSE;
    }
    bool passed() const { return end_ && Clock::now() >= *end_; }
    // The text of a call that timed out: the request's time ran out, or the
    // peer sent nothing for the stall limit.
    std::string timeout_error() const {
        bool stalled = stall_.count() > 0 && !cut_to_deadline_ && !passed();
        return stalled ? http_stall_text(stall_) : std::string(timeout_text);
    }

  private:
    mutable bool cut_to_deadline_ = false;
    std::optional<Clock::time_point> end_;
    std::chrono::milliseconds stall_;
};

struct Request {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
};

Status open_request(Request& out, const std::string& user_agent, const std::string& url,
                    const wchar_t* verb) {
    std::wstring wide_url = win::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts))
        return fail("URL rejected: " + winhttp_error_text(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return fail("URL rejected: only http and https are supported");
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    std::wstring agent = win::widen(user_agent);
    // The user's proxy settings (Windows 8.1 and later), else WinHTTP's own.
    out.session = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!out.session)
        out.session =
            InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!out.session) return fail(winhttp_error_text(GetLastError()));
    out.connection =
        InternetHandle(WinHttpConnect(out.session.get(), host.c_str(), parts.nPort, 0));
    if (!out.connection) return fail(winhttp_error_text(GetLastError()));
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    out.request =
        InternetHandle(WinHttpOpenRequest(out.connection.get(), verb, path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!out.request) return fail(winhttp_error_text(GetLastError()));
    // WinHTTP's default already, stated so that nothing can loosen it: a
    // request that began over https never goes on in the clear.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(out.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    return {};
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The final response's status and headers (after any redirects).
HttpResponseHead read_head(HINTERNET request) {
    HttpResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        head.status = static_cast<int>(status);
    head.status_text = http_status_text(head.status);
    if (auto raw = query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
        std::string text = win::narrow(*raw);
        std::string_view rest(text);
        bool status_line = true;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (std::exchange(status_line, false)) continue;
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
        }
    }
    for (const auto& [name, value] : head.headers) {
        if (!equals_ignoring_ascii_case(name, "Content-Length")) continue;
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end == value.data() + value.size())
            head.content_length = length;
    }
    return head;
}

std::wstring header_block(const HttpHeaders& headers) {
    std::wstring block;
    for (const auto& [name, value] : headers)
        block += win::widen(name) + L": " + win::widen(value) + L"\r\n";
    return block;
}

std::string call_error(DWORD error, const Deadline& deadline) {
    // Wine passes on the socket's own code for a read that timed out.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) return deadline.timeout_error();
    if (deadline.passed()) return timeout_text;
    return winhttp_error_text(error);
}

// Sends the request and waits for the response head.
Status send(Request& request, const HttpHeaders& headers, std::string_view body,
            const Deadline& deadline) {
    HINTERNET handle = request.request.get();
    std::wstring extra = header_block(headers);
    if (!deadline.arm(handle)) return fail(timeout_text);
    if (!WinHttpSendRequest(handle, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : static_cast<DWORD>(-1L),
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
        return fail(call_error(GetLastError(), deadline));
    if (!deadline.arm(handle)) return fail(timeout_text);
    if (!WinHttpReceiveResponse(handle, nullptr)) return fail(call_error(GetLastError(), deadline));
    return {};
}

// Reads the body to its end; `sink` answering false stops with "aborted".
Status read_body(Request& request, const HttpResponseHead& head, const Deadline& deadline,
                 const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    HINTERNET handle = request.request.get();
    std::uint64_t received = 0;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        if (!deadline.arm(handle)) return fail(timeout_text);
        // Waits only until some data is there, so a slow link that keeps
        // sending never looks stalled while a buffer fills.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle, &available))
            return fail(call_error(GetLastError(), deadline));
        if (available == 0) break;
        DWORD read = 0;
        DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
        if (!WinHttpReadData(handle, buffer.data(), wanted, &read))
            return fail(call_error(GetLastError(), deadline));
        if (read == 0) break;
        received += read;
        if (!sink(std::span<const std::uint8_t>(buffer.data(), read))) return fail("aborted");
    }
    // WinHTTP ends quietly when the peer hangs up early: check the length.
    if (head.content_length && received < *head.content_length)
        return fail("transfer closed with " + std::to_string(*head.content_length - received) +
                    " bytes remaining to read");
    return {};
}

}  // namespace

Status WinHttpClient::get(const HttpGet& get,
                          const std::function<bool(const HttpResponseHead&)>& on_head,
                          const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
    Deadline deadline(get.timeout, stall_limit_);
    Request request;
    if (auto opened = open_request(request, user_agent_, get.url, L"GET"); !opened) return opened;
    if (auto sent = send(request, get.headers, {}, deadline); !sent) return sent;
    HttpResponseHead head = read_head(request.request.get());
    if (!on_head(head)) return fail("aborted");
    return read_body(request, head, deadline, on_chunk);
}

Result<HttpResponseHead> WinHttpClient::post_json(const std::string& url, const std::string& body,
                                                  std::chrono::milliseconds timeout) {
    Deadline deadline(timeout, stall_limit_);
    Request request;
    if (auto opened = open_request(request, user_agent_, url, L"POST"); !opened)
        return fail(std::move(opened).error());
    if (auto sent = send(request, {{"Content-Type", "application/json"}}, body, deadline); !sent)
        return fail(std::move(sent).error());
    // The body is not read: closing the request drops it.
    return read_head(request.request.get());
}

}  // namespace quillmar
