#include "net/Settings.h"

namespace Net {

void Apply(CURL* easy, const Settings& settings) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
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
    if (settings.direct) curl_easy_setopt(easy, CURLOPT_PROXY, "");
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

}  // namespace Net
