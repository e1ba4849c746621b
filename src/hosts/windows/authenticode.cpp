/*
 * Accepts a file only after three checks in order: the system trusts its signature, the
 * certificate chain meets the Microsoft root policy, and the signing certificate carries the
 * expected name. The later checks read the signer and chain out of the state that the first one
 * leaves behind, so the object owning that state must live until the function returns. The first
 * check to fail ends the function with its own message.
 */
#include "hosts/windows/authenticode.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

#include "util/io.h"

namespace quillmar {

namespace {

std::string trust_failure_text(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            return "it is not signed";
        case TRUST_E_BAD_DIGEST:
            return "its content does not match its signature";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return "its signature does not lead to a root this system trusts";
        case CERT_E_EXPIRED:
            return "its signing certificate has expired";
        case CERT_E_REVOKED:
            return "its signing certificate was revoked";
        case TRUST_E_EXPLICIT_DISTRUST:
            return "its signer is distrusted on this system";
        default: {
            char code[16];
            // Needs 11 characters with the terminator: "0x", eight digits and a zero.
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return std::string("the system refused its signature (") + code + ")";
        }
    }
}

// The state WinVerifyTrust keeps between its verify and close calls.
class TrustState {
public:
    // The structures point at each other and at the stored path, so the path is a member rather
    // than a temporary, and copying is deleted because a copy would point into the old object.
    // With a null handle, WinVerifyTrust opens the file by its path.
    TrustState(const fs::path& file, HANDLE open_file) : file_path_(file.wstring()) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = file_path_.c_str();
        file_.hFile = open_file;
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;
    ~TrustState() {
        if (!verified_) return;
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    LONG verify() {
        // Set before the call and whatever its outcome: it records that there is state to close,
        // not that the signature was accepted.
        verified_ = true;
        return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    HANDLE state() const { return data_.hWVTStateData; }

private:
    std::wstring file_path_;
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    bool verified_ = false;
};

}  // namespace

Status verify_microsoft_signature(const fs::path& file, HANDLE open_file) {
    std::error_code code;
    // The error_code overload turns a failed lookup into false instead of an exception.
    if (!fs::is_regular_file(file, code)) return fail("there is no file " + path_text(file));
    TrustState trust(file, open_file);
    LONG status = trust.verify();
    if (status != ERROR_SUCCESS) return fail(trust_failure_text(status));

    // Provider, signer and chain context are borrowed from the trust state; they are not freed
    // here and end with it.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(trust.state());
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || !signer->pChainContext) return fail("its signer cannot be read");

    // The chain must end in one of Microsoft's own roots: any publisher can
    // buy a trusted certificate, not one that leads there.
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    // The return value only says whether the policy could be evaluated; the verdict is in dwError,
    // so both must be tested.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, signer->pChainContext, &policy,
                                          &result) ||
        result.dwError != 0)
        return fail("it is not signed by Microsoft (its certificate chain does not end in a Microsoft root)");

    // Index 0 is the signer's own certificate; higher ones lead towards the root.
    CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
    // The returned length counts the terminator, so 1 means an empty name, while the expected name
    // gives 22. The comparison is exact: other case or an added suffix is refused.
    wchar_t name[256] = {};
    if (!leaf || !leaf->pCert ||
        CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) <= 1 ||
        std::wstring(name) != L"Microsoft Corporation")
        return fail("it is not signed by Microsoft Corporation");
    return {};
}

}  // namespace quillmar
