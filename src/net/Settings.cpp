/*
 * Writes a Settings record onto one easy handle as libcurl options. It also turns four phase
 * limits into the coarser limits libcurl enforces itself. Options behind an unset field are not
 * written, so any earlier value of those options stays on the handle.
 */
#include "net/Settings.h"

namespace Net {

void Apply(CURL* easy, const Settings& settings) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are held to the same two schemes, so a followed Location cannot switch to another
    // protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, settings.httpVersion);
    const long verify = settings.verifyPeer ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings.verifyPeer ? 2L : 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, settings.verifyPeer ? 2L : 0L);
    if (!settings.certificateAuthorityFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.certificateAuthorityFile.c_str());
    }
    if (!settings.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    } else if (settings.direct) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (settings.proxyCredentials) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, settings.proxyCredentials->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, settings.proxyCredentials->password.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (settings.serverCredentials) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, settings.serverCredentials->user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.serverCredentials->password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.maxRedirects);
    if (settings.connectTimeout) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout->count()));
    }
    if (settings.lowSpeed) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeed->bytesPerSecond);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeed->period.count()));
    }
}

void LimitEveryPhase(Settings& settings, const PhaseLimits& limits) {
    using std::chrono::milliseconds;
    settings.phases = limits;
    // The connect time-out is the sum of the first three phases, an absent one counting as zero:
    // for example, resolve 2000, connect 3000 and send 5000 ms give 10000 ms.
    settings.connectTimeout = limits.resolve.value_or(milliseconds(0)) + limits.connect.value_or(milliseconds(0)) +
                              limits.send.value_or(milliseconds(0));
    const long receiveMs = static_cast<long>(limits.receive.value_or(milliseconds(0)).count());
    // The receive limit becomes a low-speed window of whole seconds, rounded up, at 1 byte per
    // second: 2500 ms gives 3 s, and an absent limit gives 0 s.
    settings.lowSpeed = Settings::LowSpeed{1, std::chrono::seconds((receiveMs + 999) / 1000)};
}

}  // namespace Net
