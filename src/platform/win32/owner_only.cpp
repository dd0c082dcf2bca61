#include "platform/win32/owner_only.hpp"

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

Result<std::vector<unsigned char>> token_user_sid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw))
        return fail(win32_error(::GetLastError()));
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return fail(win32_error(::GetLastError()));
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid))
        return fail(win32_error(::GetLastError()));
    return copy;
}

}  // namespace

Result<std::vector<unsigned char>> current_user_sid() {
    return token_user_sid(::GetCurrentProcess());
}

Result<bool> runs_as_current_user(DWORD process_id) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.valid())
        return fail(win32_error(::GetLastError()));
    auto theirs = token_user_sid(process.get());
    if (!theirs)
        return fail(theirs.error());
    auto ours = current_user_sid();
    if (!ours)
        return fail(ours.error());
    return ::EqualSid(theirs->data(), ours->data()) != FALSE;
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::make() {
    OwnerOnlySecurity security;
    auto sid = current_user_sid();
    if (!sid)
        return fail(sid.error());
    security.sid_ = std::move(*sid);
    const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                              security.sid_.size() - sizeof(DWORD));
    security.acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(security.acl_.data());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, security.sid_.data()))
        return fail(win32_error(::GetLastError()));
    security.point_at_own_buffers();
    if (!::IsValidSecurityDescriptor(&security.descriptor_))
        return fail(win32_error(::GetLastError()));
    return security;
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : sid_(std::move(other.sid_)), acl_(std::move(other.acl_)) {
    point_at_own_buffers();
}

// The descriptor points into the buffers, so it is built anew wherever they live.
void OwnerOnlySecurity::point_at_own_buffers() {
    ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorOwner(&descriptor_, sid_.data(), FALSE);
    ::SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_.data()), FALSE);
    // Protected: the folder's inheritable entries do not reach the new object.
    ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

}  // namespace brenmoor::platform
