/*
 * Keeps cookies in a libcurl share object that several easy handles can use at once. The share
 * calls Lock and Unlock around each access, with the jar passed as user data.
 */
#include "net/CookieJar.h"

#include "net/EasyHandle.h"

namespace Net {

CookieJar::CookieJar() {
    InitialiseOnce();
    share_ = curl_share_init();
    // With no share, AttachTo does nothing and requests run without the jar.
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() {
    if (share_) curl_share_cleanup(share_);
}

void CookieJar::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // There is one mutex per kind of shared data, and shared and exclusive access take it alike.
    static_cast<CookieJar*>(self)->locks_[data].lock();
}

void CookieJar::Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieJar*>(self)->locks_[data].unlock();
}

void CookieJar::AttachTo(CURL* easy) const {
    if (!share_) return;
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    // An empty file name turns on the cookie engine without reading any file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

void CookieJar::Clear() {
    EasyHandle handle;
    if (!handle) return;
    AttachTo(handle.Get());
    curl_easy_setopt(handle.Get(), CURLOPT_COOKIELIST, "ALL");
    // Detached before the handle goes, so the share is not left with a user it never sees again.
    curl_easy_setopt(handle.Get(), CURLOPT_SHARE, nullptr);
}

}  // namespace Net
