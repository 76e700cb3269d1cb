#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A local stand-in for the three outside services the program talks to, for tests and
// the demo run:
//  - the program's server: /ZXData.ini (the catalogue) and /gx.html (the update document,
//    in which "{digest}" and "{signature}" stand for the release archive's SHA-256 and its
//    signature with the test key), plus /release/<name> (the release archive, a real zip);
//  - the file-sharing service: a share page per share id (/<id>) carrying the file name
//    and a download frame, the frame page (/fn?...) with the sign and the action, the
//    form post /ajaxm.php answering JSON with "dom" and "url", the redirecting
//    /file/?<token> link, and the PDF itself (/dl/<id>.pdf);
//  - the push service: GET /<key>.send?text=...&desp=... answered with a small JSON.
// Every request is recorded so tests can check what reached a service.
namespace Emulator {

struct SelfSignedCertificate;

struct Options {
    std::string host = "127.0.0.1";
    int serverPort = 18080;  // 0: any free port
    int sharePort = 18081;
    int pushPort = 18082;
    int shareTlsPort = 18443;  // the file-sharing service again, over TLS (self-signed); -1: off
    std::string dataDir;                  // optional: ZXData.ini, gx.html served from here
    std::size_t rateBytesPerSecond = 0;   // 0: unthrottled downloads
    std::size_t releaseSize = 2 * 1024 * 1024;  // of the release archive, in bytes
    // What the ajax reply puts into "dom":
    //  "https"     https:// + the plain-http port: the https probe fails and a client must
    //              fall back to http (the default; the real service answers https);
    //  "http"      http:// + the plain-http port;
    //  "https-tls" https:// + the TLS port (a client must accept the self-signed certificate).
    std::string domScheme = "https";
};

struct Share {
    std::string fileName;  // UTF-8, as the share page shows it (e.g. "甲图集.pdf")
    std::string pdf;       // the file's bytes
    // Variations of the pages, for tests of clients; empty or off gives the usual pages.
    std::string nameMarkup;       // raw HTML in place of the name's styled div
    int framesBefore = 1;         // commented-out download frames before the real one
    bool frameAfter = false;      // one more commented-out frame after the real one
    std::string frameDecoy;       // script text written before the sign's script line
    std::string sign;             // the sign to hand out instead of a generated one
    std::string dom;              // raw JSON text of "dom" (between the quotes); "{port}" is
                                  // the plain share port
    std::string reply;            // the whole ajax reply instead of the usual one; "{token}"
                                  // stands for the file token
};

struct Request {
    std::string service;  // "server", "share", "share-tls" or "push"
    std::string method;
    std::string target;  // path and query as received
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::map<std::string, std::string> params;  // decoded query (and form) parameters
};

class ServiceEmulator {
public:
    explicit ServiceEmulator(Options options);
    ~ServiceEmulator();
    ServiceEmulator(const ServiceEmulator&) = delete;
    ServiceEmulator& operator=(const ServiceEmulator&) = delete;

    // Binds the three ports and starts serving; false when a port cannot be bound (then
    // nothing is served, and StartFailure() names the service and the port).
    bool Start();
    const std::string& StartFailure() const { return startFailure_; }
    void Stop();

    int ServerPort() const { return serverPort_; }
    int SharePort() const { return sharePort_; }
    int PushPort() const { return pushPort_; }
    int ShareTlsPort() const { return shareTlsPort_; }
    std::string ShareTlsRoot() const;    // "https://127.0.0.1:port/"
    std::string ServerHost() const;      // "127.0.0.1:port" (the TAVRIN_SERVER form)
    std::string ShareRoot() const;       // "http://127.0.0.1:port/"
    std::string PushEndpoint() const;    // "http://127.0.0.1:port/<key>.send"
    std::string ShareLink(const std::string& id) const;  // ShareRoot() + id

    void SetCatalogue(const std::string& bytes);      // GBK profile file
    void SetUpdateDocument(const std::string& json);  // UTF-8 JSON
    // What /release/<name> serves, its SHA-256 and its signature (hex) for the edition the
    // update document gives it, as filled into the document ("{digest}", "{signature}").
    const std::string& ReleaseArchive() const { return releaseArchive_; }
    const std::string& ReleaseDigest() const { return releaseDigest_; }
    std::string ReleaseSignature(const std::string& edition) const;
    void AddShare(const std::string& id, Share share);
    // Adds a share for every atlas of a catalogue (GBK profile file) whose link points at
    // this share root's path form "/<id>", named after the entry plus ".pdf".
    void AddSharesFromCatalogue(const std::string& catalogueBytes);

    std::vector<Request> Requests() const;
    std::vector<Request> RequestsTo(const std::string& service) const;
    void ClearRequests();

private:
    void SetUpServer();
    void SetUpShare(httplib::Server& share, const std::string& service);
    void SetUpPush();
    void Record(const std::string& service, const void* request);
    std::string SignFor(const std::string& id);

    Options options_;
    std::unique_ptr<SelfSignedCertificate> certificate_;
    std::unique_ptr<httplib::Server> server_, share_, push_, shareTls_;
    std::vector<std::thread> threads_;
    int serverPort_ = 0, sharePort_ = 0, pushPort_ = 0, shareTlsPort_ = 0;
    std::string startFailure_;

    mutable std::mutex mutex_;
    std::string catalogue_;
    bool hasCatalogue_ = false;
    std::string updateDocument_;
    bool hasUpdateDocument_ = false;
    std::string releaseArchive_, releaseDigest_;
    std::map<std::string, Share> shares_;  // without their bytes, which are in files_
    // The bytes each share serves, with their ETag, made once when the share is added: a
    // download takes a reference instead of copying (or hashing) a file of up to a GiB.
    struct ServedFile {
        std::string bytes;
        std::string etag;
    };
    std::map<std::string, std::shared_ptr<const ServedFile>> files_;
    std::map<std::string, std::string> signs_;   // sign -> share id
    std::map<std::string, std::string> tokens_;  // file token -> share id
    unsigned counter_ = 0;
    std::vector<Request> requests_;
};

}  // namespace Emulator
