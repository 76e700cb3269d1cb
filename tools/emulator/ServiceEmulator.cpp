/*
 * Runs the remote services a client program talks to, as up to four local HTTP servers on
 * background threads, and records every request so it can be read back. The program's server
 * serves a catalogue, an update document (with the digest and signature filled in) and a generated
 * release archive. The share service, served plain and optionally over TLS, walks a download
 * through several steps: share page, frame page, sign post, token redirect, and then the PDF with
 * ETag, range and rate support. The push server answers every send. All maps and counters shared
 * with the handlers are guarded by mutex_. Routes are set up in the constructor, Start binds and
 * launches each server in turn, and Stop stops them and joins their threads.
 */
#include "ServiceEmulator.h"

#include <httplib.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "ReleaseArchive.h"
#include "SamplePdf.h"
#include "SelfSignedCertificate.h"

namespace Emulator {
namespace {

// A fixed key that only goes into the endpoint PushEndpoint reports; the push route accepts any
// alphanumeric key.
constexpr const char kPushKey[] = "SCT0000000000000000";

// The "edition" of an update document, as a plain JSON string (the emulator's documents
// write it without escapes); empty when there is none.
std::string EditionOf(const std::string& json) {
    // The capture stops at the first quote or backslash, so an edition that holds an escape does
    // not match at that spot.
    static const std::regex kEdition(R"re("edition"\s*:\s*"([^"\\]*)")re");
    std::smatch match;
    return std::regex_search(json, match, kEdition) ? match[1].str() : std::string();
}

std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // ok reports only whether the file opened; the bytes are read unchanged, in binary mode.
    ok = static_cast<bool>(in);
    return ok ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

// Returns the input unchanged when the GB18030 converter is not available.
std::string GbkToUtf8(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    // Four output bytes per input byte is enough: a GB18030 sequence never turns into more UTF-8
    // bytes than it holds.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    // iconv moves src forward past whatever it converted before stopping, so after an invalid or
    // incomplete sequence one byte is dropped and the conversion goes on from there.
    while (srcLeft > 0 && iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
        ++src;  // skip an unreadable byte
        --srcLeft;
    }
    iconv_close(cd);
    // dstLeft is the unused tail of the buffer, so this keeps only the converted bytes.
    out.resize(out.size() - dstLeft);
    return out;
}

// Escapes the four characters that matter in element text and in double-quoted attributes.
std::string HtmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '/') {
            out += "\\/";  // the service escapes slashes, as JSON writers may
            continue;
        }
        out += c;
    }
    return out;
}

// Letters, digits and underscores; deterministic per seed.
std::string Token(unsigned seed, std::size_t length, bool underscores) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // A linear congruential generator. The same seed gives the same token, and the characters come
    // from bits 16 and up of each state.
    unsigned x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // With underscores, positions 9, 26, 43 and 60 hold '_'. A 70-character sign therefore has
        // four of them.
        out += (underscores && i % 17 == 9) ? '_' : kChars[(x >> 16) % 62];
    }
    return out;
}

// Replaces every match of the marker. The search goes on after the inserted value, so a value that
// contains the marker is not expanded again.
std::string Fill(std::string text, const std::string& marker, const std::string& value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

std::string ShareIdFromLink(const std::string& link) {
    const auto slash = link.rfind('/');
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

// The library's default socket options include SO_REUSEPORT, which lets a second
// listener bind a port that another one (an emulator left running, say) still serves:
// both would then take turns answering. Only SO_REUSEADDR is set, so a taken port fails
// to bind and is reported.
void ExclusivePortOptions(socket_t sock) {
    // Sets the socket option on each listening socket httplib creates.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<void*>(&yes), sizeof(yes));
}

// Binds one server and starts it on a new thread in threads. On failure, port is -1 (or 0 when no
// port was free), ok is false and failure says which service failed. The server must outlive its
// thread; Stop joins the threads before the servers go away.
void StartServer(httplib::Server& server, const char* service, const std::string& host, int wanted, int& port,
                 std::vector<std::thread>& threads, bool& ok, std::string& failure) {
    server.set_socket_options(ExclusivePortOptions);
    // A wanted port of 0 means any free port; whichever port is actually bound is written to port.
    port = wanted == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, wanted) ? wanted : -1);
    if (port <= 0) {
        ok = false;
        failure = (wanted == 0 ? std::string("no free port") : "port " + std::to_string(wanted)) + " on " + host +
                  " (the " + service + ") " + (wanted == 0 ? "could be bound" : "is taken or cannot be bound");
        return;
    }
    // The thread keeps a reference to server, which is owned by the emulator.
    threads.emplace_back([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server that is not running yet, so a later port that
    // fails to bind must not stop this one before its thread has started serving.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// releaseDigest_ is built from releaseArchive_ in this initialiser list, so releaseArchive_ must
// be declared before it in the class.
ServiceEmulator::ServiceEmulator(Options options)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      share_(std::make_unique<httplib::Server>()),
      push_(std::make_unique<httplib::Server>()),
      releaseArchive_(MakeReleaseArchive(options_.releaseSize)),
      releaseDigest_(Sha256Hex(releaseArchive_)) {
    // A negative TLS port turns TLS off. If the certificate could not be made, shareTls_ stays
    // null and Start skips the TLS server.
    if (options_.shareTlsPort >= 0) {
        certificate_ = std::make_unique<SelfSignedCertificate>();
        if (certificate_->Valid())
            shareTls_ = std::make_unique<httplib::SSLServer>(certificate_->certificate, certificate_->key);
    }
    if (!options_.dataDir.empty()) {
        bool ok = false;
        // The catalogue is both served as it is and read to create one sample share for each
        // usable line.
        std::string bytes = ReadFile(options_.dataDir + "/ZXData.ini", ok);
        if (ok) {
            SetCatalogue(bytes);
            AddSharesFromCatalogue(bytes);
        }
        bytes = ReadFile(options_.dataDir + "/gx.html", ok);
        if (ok) SetUpdateDocument(bytes);
    }
    // Routes are registered here, before Start, while no server is running yet.
    SetUpServer();
    // With "dom" on https, clients first try TLS on this plain port; a short read time-out
    // lets that attempt fail within a second instead of the library's five.
    share_->set_read_timeout(1, 0);
    SetUpShare(*share_, "share");
    if (shareTls_) SetUpShare(*shareTls_, "share-tls");
    SetUpPush();
}

ServiceEmulator::~ServiceEmulator() { Stop(); }

// Servers start in a fixed order: program server, share, push, then TLS. After the first failure,
// no later server is tried.
bool ServiceEmulator::Start() {
    bool ok = true;
    startFailure_.clear();
    StartServer(*server_, "program's server", options_.host, options_.serverPort, serverPort_, threads_, ok,
                startFailure_);
    if (ok)
        StartServer(*share_, "file-sharing service", options_.host, options_.sharePort, sharePort_, threads_, ok,
                    startFailure_);
    if (ok)
        StartServer(*push_, "push service", options_.host, options_.pushPort, pushPort_, threads_, ok, startFailure_);
    if (ok && shareTls_)
        StartServer(*shareTls_, "file-sharing service over TLS", options_.host, options_.shareTlsPort, shareTlsPort_,
                    threads_, ok, startFailure_);
    if (!ok) {
        // Stops and joins whichever servers were already started, so a failed Start leaves no
        // thread running.
        Stop();
        return false;
    }
    return true;
}

void ServiceEmulator::Stop() {
    // stop() is called on every server that exists; the TLS server may be null.
    for (auto* s : {server_.get(), share_.get(), push_.get(), shareTls_.get()})
        if (s) s->stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    // A second call finds no threads left to join.
    threads_.clear();
}

// Host and port only, with no scheme; the share and push addresses below include a scheme.
std::string ServiceEmulator::ServerHost() const { return options_.host + ":" + std::to_string(serverPort_); }
std::string ServiceEmulator::ShareRoot() const {
    return "http://" + options_.host + ":" + std::to_string(sharePort_) + "/";
}
std::string ServiceEmulator::ShareTlsRoot() const {
    return "https://" + options_.host + ":" + std::to_string(shareTlsPort_) + "/";
}
std::string ServiceEmulator::PushEndpoint() const {
    return "http://" + options_.host + ":" + std::to_string(pushPort_) + "/" + kPushKey + ".send";
}
std::string ServiceEmulator::ShareLink(const std::string& id) const { return ShareRoot() + id; }

// Sets the catalogue that is served; it does not add shares. The constructor calls
// AddSharesFromCatalogue for that.
void ServiceEmulator::SetCatalogue(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    catalogue_ = bytes;
    hasCatalogue_ = true;
}

// Signs the edition together with the archive built at construction. The archive never changes, so
// this needs no lock.
std::string ServiceEmulator::ReleaseSignature(const std::string& edition) const {
    return SignReleaseHex(edition, releaseArchive_);
}

void ServiceEmulator::SetUpdateDocument(const std::string& json) {
    std::lock_guard lock(mutex_);
    updateDocument_ = json;
    hasUpdateDocument_ = true;
}

// The ETag is the PDF's length and hash in hex, quoted, for example "\"1f400-…\"". Two different
// contents of the same length will most likely get different tags.
void ServiceEmulator::AddShare(const std::string& id, Share share) {
    char etag[40];
    std::snprintf(etag, sizeof etag, "\"%zx-%zx\"", share.pdf.size(), std::hash<std::string>{}(share.pdf));
    // The bytes are held in a shared_ptr, so a download already streaming keeps the old bytes if
    // the same id is replaced.
    auto file = std::make_shared<const ServedFile>(ServedFile{std::move(share.pdf), etag});
    // Leaves the moved-from string empty, so the stored Share carries no copy of the PDF.
    share.pdf.clear();
    std::lock_guard lock(mutex_);
    // A repeated id replaces both the file and the share.
    files_[id] = std::move(file);
    shares_[id] = std::move(share);
}

void ServiceEmulator::AddSharesFromCatalogue(const std::string& catalogueBytes) {
    // Reads lines of the form key=name@@…%%link%%. The name is the text before "@@", and the link
    // is the text between the first "%%" and the next one.
    std::istringstream in(GbkToUtf8(catalogueBytes));
    std::string line;
    // The seed goes up only for lines that make a share, so each share's PDF depends on its place
    // among the accepted lines.
    unsigned seed = 1;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        const auto at = value.find("@@");
        const auto pct = value.find("%%");
        if (at == std::string::npos || pct == std::string::npos) continue;
        const std::string name = value.substr(0, at);
        std::string link = value.substr(pct + 2);
        const auto end = link.find("%%");
        if (end != std::string::npos) link.resize(end);
        if (link.empty()) continue;
        // Every seventh atlas is a thick one (several MB), so progress shows in the demo.
        const int pages = seed % 7 == 1 ? 192 : 4 + static_cast<int>(seed % 5);
        Share share;
        share.fileName = name + ".pdf";
        share.pdf = MakeSamplePdf("Atlas " + ShareIdFromLink(link), seed, pages);
        // The share id is the link's last path segment, which is the same id the share page route
        // expects.
        AddShare(ShareIdFromLink(link), std::move(share));
        ++seed;
    }
}

// Returns a copy taken under the lock, so callers can go through it while requests keep arriving.
std::vector<Request> ServiceEmulator::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Request> ServiceEmulator::RequestsTo(const std::string& service) const {
    std::vector<Request> out;
    for (auto& r : Requests())
        if (r.service == service) out.push_back(r);
    return out;
}

void ServiceEmulator::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Copies out the fields from httplib's request. Repeated headers are all kept, while for a
// repeated parameter the last value wins.
void ServiceEmulator::Record(const std::string& service, const void* request) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    Request r;
    r.service = service;
    r.method = req.method;
    r.target = req.target;
    for (auto& h : req.headers) r.headers.emplace(h.first, h.second);
    r.body = req.body;
    for (auto& p : req.params) r.params[p.first] = p.second;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
}

// The seed mixes a counter that rises with every call and the id's length, so each frame load gets
// a fresh 70-character sign. Every sign stays mapped to its id, so earlier ones still work.
std::string ServiceEmulator::SignFor(const std::string& id) {
    std::lock_guard lock(mutex_);
    const std::string sign = Token(++counter_ + 7u * static_cast<unsigned>(id.size()), 70, true);
    signs_[sign] = id;
    return sign;
}

void ServiceEmulator::SetUpServer() {
    server_->Get("/ZXData.ini", [this](const httplib::Request& req, httplib::Response& res) {
        Record("server", &req);
        std::lock_guard lock(mutex_);
        // Answers 404 until a catalogue has been set.
        if (!hasCatalogue_) {
            res.status = 404;
            return;
        }
        res.set_content(catalogue_, "application/octet-stream");
    });
    server_->Get("/gx.html", [this](const httplib::Request& req, httplib::Response& res) {
        Record("server", &req);
        std::lock_guard lock(mutex_);
        if (!hasUpdateDocument_) {
            res.status = 404;
            return;
        }
        // The signature covers the edition: it is made for the document as it stands now.
        const std::string signature = ReleaseSignature(EditionOf(updateDocument_));
        // Fills the {digest} marker first, then {signature}, in the document sent out; the stored
        // document keeps both markers.
        res.set_content(Fill(Fill(updateDocument_, "{digest}", releaseDigest_), "{signature}", signature),
                        "text/html; charset=utf-8");
    });
    // Any release name gets the same archive; it is built once and never changed, so it is read
    // without the lock.
    server_->Get(R"(/release/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        Record("server", &req);
        res.set_content(releaseArchive_, "application/zip");
    });
}

// Registers the same routes on the plain or the TLS share server; service is the name recorded
// with each request.
void ServiceEmulator::SetUpShare(httplib::Server& share, const std::string& service) {
    // The service answers every client uncompressed, whatever Accept-Encoding it sends (the
    // program's share-page read asks for "deflate, br" and cannot decode either). The header
    // is kept under another name so that recorded requests still show it.
    share.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The pre-routing handler gets a const request; the header is changed in place so that
        // later steps no longer see an Accept-Encoding header.
        auto& headers = const_cast<httplib::Request&>(req).headers;
        auto it = headers.find("Accept-Encoding");
        if (it != headers.end()) {
            headers.emplace("X-Accept-Encoding", it->second);
            headers.erase(it);
        }
        // Unhandled lets routing go on to the handlers below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The download frame page, as a browser would load it from the share page.
    share.Get(R"(/+fn)", [this, service](const httplib::Request& req, httplib::Response& res) {
        Record(service, &req);
        const std::string id = req.has_param("id") ? req.get_param_value("id") : std::string();
        std::string decoy, fixedSign;
        {
            std::lock_guard lock(mutex_);
            auto it = shares_.find(id);
            // An unknown id gets 404 before the Referer check, so a missing share never gets a
            // 403.
            if (it == shares_.end()) {
                res.status = 404;
                return;
            }
            decoy = it->second.frameDecoy;
            fixedSign = it->second.sign;
        }
        if (req.get_header_value("Referer").empty()) {
            res.status = 403;
            return;
        }
        std::string sign = fixedSign;
        // A share with a fixed sign re-registers it each time; otherwise a new sign is made for
        // every load.
        if (sign.empty()) {
            sign = SignFor(id);
        } else {
            std::lock_guard lock(mutex_);
            signs_[sign] = id;
        }
        res.set_content(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title></head><body>\n"
            "<div id=\"go\"><a href=\"javascript:;\">download</a></div>\n<script type=\"text/javascript\">\n"
            // Decoys: runs of sign characters shorter than 32, so the sign is the first
            // run long enough.
            "var pdownload = '';\nvar ajaxdata = '?ctdf';\nvar cppat = 'qHRvAW5hUGkAbFRiAmQBZz';\n"
            "var pgs = 'Bzc AbC dEf 12345678 90xy';\nvar wsk_sign = 'c20230201';\n" + decoy +
            "\n$.ajax({\ntype : 'post',\nurl : '/ajaxm.php',\n"
            "data : { 'action':'downprocess','sign':'" + sign + "','ves':1 },\n"
            "dataType : 'json',\nsuccess:function(msg){ }\n});\n</script>\n</body></html>\n",
            "text/html; charset=utf-8");
    });
    // Answers a sign with a download token. The sign must come from a frame page the same id
    // loaded earlier.
    share.Post("/ajaxm.php", [this, service](const httplib::Request& req, httplib::Response& res) {
        Record(service, &req);
        // The program posts its fields unencoded: read them off the raw body.
        std::string action, sign;
        std::istringstream in(req.body);
        std::string field;
        // Fields are split on '&' with no URL decoding; for a repeated field, the last value wins.
        while (std::getline(in, field, '&')) {
            // rfind with position 0 is a prefix test.
            if (field.rfind("action=", 0) == 0) action = field.substr(7);
            if (field.rfind("sign=", 0) == 0) sign = field.substr(5);
        }
        // As the real service does: the post must come from the frame page.
        const bool fromFrame = req.get_header_value("Referer").find("fn?id=") != std::string::npos;
        std::string id, token, name, rawDom, reply;
        {
            std::lock_guard lock(mutex_);
            auto it = signs_.find(sign);
            if (fromFrame && action == "downprocess" && it != signs_.end()) {
                id = it->second;
                // The token has 40 characters with no underscores. Its seed comes from the same
                // counter as the signs, so no two requests get the same token.
                token = Token(++counter_ + 99u, 40, false);
                tokens_[token] = id;
                const Share& share = shares_[id];
                name = share.fileName;
                rawDom = share.dom;
                reply = share.reply;
            }
        }
        if (id.empty()) {
            // Failure reply, with zt set to 0. A wrong Referer, a wrong action and an unknown sign
            // all get this same answer.
            res.set_content("{\"zt\":0,\"inf\":\"\\u65e0\\u6548\"}", "application/json");
            return;
        }
        if (!reply.empty()) {
            // A preset reply replaces the normal answer; only the {token} marker in it is filled.
            res.set_content(Fill(reply, "{token}", token), "application/json");
            return;
        }
        std::string dom;
        // Order of choice: the share's own dom, with {port} set to the plain share port, first.
        // Then the TLS address when "https-tls" is chosen and the TLS server is bound. Otherwise
        // http or https on the plain share port.
        if (!rawDom.empty())
            dom = Fill(rawDom, "{port}", std::to_string(sharePort_));
        else if (options_.domScheme == "https-tls" && shareTlsPort_ > 0)
            dom = JsonEscape("https://" + options_.host + ":" + std::to_string(shareTlsPort_));
        else
            dom = JsonEscape((options_.domScheme == "http" ? "http://" : "https://") + options_.host + ":" +
                             std::to_string(sharePort_));
        // url is "?" followed by the token, which the client appends to dom + "/file/".
        res.set_content("{\"zt\":1,\"dom\":\"" + dom + "\",\"url\":\"?" + token + "\",\"inf\":\"" +
                            JsonEscape(name) + "\"}",
                        "application/json");
    });
    share.Get("/file/", [this, service](const httplib::Request& req, httplib::Response& res) {
        Record(service, &req);
        const auto q = req.target.find('?');
        // The whole query string is the token; it is not read as name=value pairs.
        const std::string token = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(token);
        if (it == tokens_.end()) {
            res.status = 404;
            return;
        }
        res.status = 302;
        // Redirects to the plain share root even when the request came in over TLS; t holds the
        // token's first 8 characters.
        res.set_header("Location", ShareRoot() + "dl/" + it->second + ".pdf?t=" + token.substr(0, 8));
    });
    share.Get(R"(/dl/([^/]+)\.pdf)", [this, service](const httplib::Request& req, httplib::Response& res) {
        Record(service, &req);
        std::shared_ptr<const ServedFile> file;
        {
            std::lock_guard lock(mutex_);
            // The id comes from the path, so a file can be fetched here without the token steps.
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            file = it->second;
        }
        const std::string& etag = file->etag;
        // Validators, so that a client can resume a cut-off download: the ETag follows the
        // bytes, the date is the emulator's start. httplib answers a Range by itself; when
        // If-Range names another version, the whole file goes out instead, and the only way
        // to tell httplib is to drop the ranges it parsed (the request object is its own,
        // not const).
        static const std::string lastModified = [] {
            const std::time_t now = std::time(nullptr);
            char date[64];
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&now));
            return std::string(date);
        }();
        const std::string ifRange = req.get_header_value("If-Range");
        // A matching ETag or date, or no If-Range at all, keeps the ranges; any other value gets
        // the whole file with status 200.
        if (!ifRange.empty() && ifRange != etag && ifRange != lastModified) {
            const_cast<httplib::Request&>(req).ranges.clear();
        }
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", lastModified);
        res.set_header("Accept-Ranges", "bytes");
        const std::size_t rate = options_.rateBytesPerSecond;
        // A rate of 0 sends the whole file at once.
        if (rate == 0) {
            res.set_content(file->bytes, "application/pdf");
            return;
        }
        // The lambda keeps the shared_ptr, so the bytes live until the last piece is sent. httplib
        // calls it again with each new offset.
        res.set_content_provider(file->bytes.size(), "application/pdf",
                                 [file, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // One piece every 50 ms, 20 per second, gives about the set
                                     // rate: 200000 B/s sends 10000-byte pieces. The 1024-byte
                                     // floor means rates below about 20 KB/s still run at about 20
                                     // KB/s.
                                     const std::size_t piece = std::min<std::size_t>(length, std::max<std::size_t>(rate / 20, 1024));
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return sink.write(file->bytes.data() + offset, piece);
                                 });
    });
    // The share page: the file name in a styled div, a commented-out frame, then the
    // download frame. Last, so the routes above win.
    share.Get(R"(/([A-Za-z0-9]+))", [this, service](const httplib::Request& req, httplib::Response& res) {
        Record(service, &req);
        const std::string id = req.matches[1];
        Share share;
        {
            std::lock_guard lock(mutex_);
            auto it = shares_.find(id);
            if (it == shares_.end()) {
                res.status = 404;
                res.set_content("<html><body>文件取消分享了</body></html>", "text/html; charset=utf-8");
                return;
            }
            share = it->second;
        }
        const auto commentedFrame = [](const std::string& oldId) {
            return "<!--<iframe class=\"ifr2\" name=\"1\" src=\"/fn?id=" + oldId +
                   "\" frameborder=\"0\" scrolling=\"no\"></iframe>-->\n";
        };
        std::string frames;
        // Commented-out frames carry ids "old", "old2", "old3" and so on, placed before the live
        // frame.
        for (int k = 0; k < share.framesBefore; ++k) frames += commentedFrame(k == 0 ? "old" : "old" + std::to_string(k + 1));
        frames += "<iframe class=\"ifr2\" name=\"1\" src=\"/fn?id=" + id +
                  "\" frameborder=\"0\" scrolling=\"no\"></iframe>\n";
        if (share.frameAfter) frames += commentedFrame("later");
        // The share's own markup, if it has any, is used as it is, with no escaping.
        const std::string nameMarkup =
            !share.nameMarkup.empty()
                ? share.nameMarkup
                : "<div style=\"font-size: 30px;text-align: center;padding: 56px 0px 20px 0px;\">" +
                      HtmlEscape(share.fileName) + "</div>";
        res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(share.fileName) +
                            "</title></head>\n<body>\n<div class=\"d\">\n" + nameMarkup + "\n<div class=\"d2\">\n" +
                            frames + "</div>\n</div>\n</body></html>\n",
                        "text/html; charset=utf-8");
    });
}

void ServiceEmulator::SetUpPush() {
    // Any alphanumeric key gets the same success reply; nothing is sent anywhere.
    push_->Get(R"(/([A-Za-z0-9]+)\.send)", [this](const httplib::Request& req, httplib::Response& res) {
        Record("push", &req);
        res.set_content("{\"code\":0,\"message\":\"\",\"data\":{\"pushid\":\"1\",\"readkey\":\"x\"}}",
                        "application/json");
    });
}

}  // namespace Emulator
