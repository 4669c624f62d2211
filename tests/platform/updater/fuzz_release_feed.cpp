// libFuzzer target: the release feed and the version parser. Every asset the feed keeps has a
// version that parses, a file name that is one plain segment and a well-formed hash; version
// order is a total order.
#include <cstdio>
#include <cstdlib>

#include "dunap/updater/release_feed.h"
#include "dunap/updater/semantic_version.h"

using namespace dunap::updater;

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

bool plain(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.isSpace()) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<ReleaseAsset> assets;
    try {
        assets = ReleaseFeed::parse(bytes);
    } catch (const UpdaterError&) {
    }
    QList<SemanticVersion> versions;
    for (const ReleaseAsset& a : assets) {
        const auto v = SemanticVersion::parse(a.version);
        require(v.has_value(), "a kept asset has a version");
        require(plain(a.version), "a version has no blank or control character");
        require(ReleaseFeed::isSafeFileName(a.fileName), "a kept file name is one plain segment");
        require(a.size > 0 && a.sha256.size() == 64, "a kept asset has a size and a hash");
        versions << *v;
    }
    ReleaseFeed::latestAbove(assets, QStringLiteral("Dunap"), QStringLiteral("1.1.14+8"));

    // The input itself as a version, beside the feed's.
    if (const auto v = SemanticVersion::parse(QString::fromUtf8(bytes))) {
        require(plain(v->text()), "a version has no blank or control character");
        versions << *v;
    }
    for (const auto& a : versions) {
        require(a.compare(a) == 0, "a version equals itself");
        for (const auto& b : versions)
            require(a.compare(b) == -b.compare(a), "order is antisymmetric");
    }
    return 0;
}
