// A release host for the end-to-end tests of the self-update, run inside the test's own network
// namespace: HTTPS on loopback with a certificate authority made for the run, answering the release feed
// with one release made by make-release, its checksum list and its image. With --cut the connection of
// the list's or the image's answer is closed halfway through its body, the whole length announced.
//
//   update_release_host --release DIR --certs DIR --ready FILE [--cut list|image]
//
// DIR holds the image (Corvane-<version>-linux-<arch>.tar.gz) and SHA256SUMS.txt. Once the host listens,
// FILE gets the lines "feed=<url>", "ca=<certificate file>" and "host=<address>"; every request is
// appended to "<FILE>.requests" as "<address> <path>" when it arrives. The host runs until it is killed.
#include "platform/Files.h"

#include "ReleaseServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kHost = 0;
const std::string kFeedPath = "/repos/mirrowfen/corvane/releases?per_page=15";
const std::string kListName = "SHA256SUMS.txt";

struct Args {
    std::string release;
    std::string certs;
    std::string ready;
    std::string cut; // "", "list" or "image"
};

std::optional<Args> parse(int argc, char **argv) {
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--release")
            args.release = value;
        else if (name == "--certs")
            args.certs = value;
        else if (name == "--ready")
            args.ready = value;
        else if (name == "--cut" && (value == "list" || value == "image"))
            args.cut = value;
        else
            return std::nullopt;
    }
    if (args.release.empty() || args.certs.empty() || args.ready.empty())
        return std::nullopt;
    return args;
}

std::optional<std::string> readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The image in the release folder and the version its name carries.
std::optional<std::pair<std::string, std::string>> findImage(const fs::path &folder) {
    const std::string prefix = "Corvane-";
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        auto platform = name.find("-linux-");
        if (name.rfind(prefix, 0) == 0 && platform != std::string::npos && name.ends_with(".tar.gz"))
            return std::pair{name, name.substr(prefix.size(), platform - prefix.size())};
    }
    return std::nullopt;
}

std::string feedOf(const ReleaseServer &server, const std::string &image, const std::string &version,
                   std::size_t size) {
    const std::string tag = "v" + version;
    return R"([{"tag_name":")" + tag + R"(","name":"Corvane )" + version +
           R"(","body":"- installed end to end","html_url":")" +
           server.url(kHost, "/mirrowfen/corvane/releases/tag/" + tag) +
           R"(","draft":false,"prerelease":false,"assets":[{"name":")" + image +
           R"(","browser_download_url":")" + server.url(kHost, "/dl/" + image) + R"(","size":)" +
           std::to_string(size) + R"(},{"name":")" + kListName + R"(","browser_download_url":")" +
           server.url(kHost, "/dl/" + kListName) + R"("}]}])";
}

// The answer of a file, cut halfway through when asked to.
ReleaseServer::Answer fileAnswer(const std::string &bytes, bool cut) {
    QByteArray body = QByteArray::fromStdString(bytes);
    return cut ? ReleaseServer::closedHalfway(std::move(body))
               : ReleaseServer::Answer{200, std::move(body), {}};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    auto args = parse(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: update_release_host --release DIR --certs DIR --ready FILE "
                             "[--cut list|image]\n");
        return 2;
    }
    auto image = findImage(args->release);
    auto imageBytes = image ? readAll(fs::path(args->release) / image->first) : std::nullopt;
    auto list = readAll(fs::path(args->release) / kListName);
    if (!image || !imageBytes || !list) {
        std::fprintf(stderr, "update_release_host: no release in %s\n", args->release.c_str());
        return 1;
    }
    fs::create_directories(args->certs);
    ReleaseServer server{args->certs};
    if (!server.ok()) {
        std::fprintf(stderr, "update_release_host: the host did not start\n");
        return 1;
    }
    const std::string requests = args->ready + ".requests";
    server.onRequest(
        [requests](const std::string &entry) { std::ofstream(requests, std::ios::app) << entry << "\n"; });
    const std::string feed = feedOf(server, image->first, image->second, imageBytes->size());
    server.answer(kHost, kFeedPath, {200, QByteArray::fromStdString(feed), {}});
    server.answer(kHost, "/dl/" + kListName, fileAnswer(*list, args->cut == "list"));
    server.answer(kHost, "/dl/" + image->first, fileAnswer(*imageBytes, args->cut == "image"));

    const std::string ready = "feed=" + server.url(kHost, kFeedPath) +
                              "\nca=" + (fs::path(args->certs) / "ca.crt").string() +
                              "\nhost=" + ReleaseServer::kHosts[kHost] + "\n";
    if (Files::writeAtomically(args->ready, ready)) {
        std::fprintf(stderr, "update_release_host: cannot write %s\n", args->ready.c_str());
        return 1;
    }
    return app.exec();
}
