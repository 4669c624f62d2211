// What a picture costs the UI thread: painting an avatar or an image whose picture is as
// large as the cache keeps (2048 x 2048), and making a composer chip's thumbnail of a camera
// photo. The window's budget is 50 ms of UI thread for any outside input.
#include <QBuffer>
#include <QCoreApplication>
#include <QPixmap>

#include "core/widgets/avatar_picture_cache.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/picture_decoder.h"
#include "support/fake_image_services.h"
#include "support/widget_bench_main.h"

namespace {

void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

void BM_PaintAvatarOfALargePicture(benchmark::State& state) {
    FakeFileUrlResolver resolver;
    FakeImageFetcher fetcher;
    fetcher.size = QSize(2048, 2048);
    DunapAvatar avatar(nullptr, ImageServices{&resolver, &fetcher});
    avatar.setRadius(20);
    avatar.setAvatarFileId(QStringLiteral("a1"));
    settle();
    QPixmap target(avatar.size());
    for (auto _ : state) avatar.render(&target);
}
BENCHMARK(BM_PaintAvatarOfALargePicture)->Unit(benchmark::kMicrosecond);

void BM_PaintImageOfALargePicture(benchmark::State& state) {
    FakeFileUrlResolver resolver;
    FakeImageFetcher fetcher;
    fetcher.size = QSize(2048, 2048);
    DunapImage image(nullptr, ImageServices{&resolver, &fetcher});
    image.setBoxSize(72, 72);
    image.resize(72, 72);
    image.setSource(QStringLiteral("i1"));
    settle();
    QPixmap target(image.size());
    for (auto _ : state) image.render(&target);
}
BENCHMARK(BM_PaintImageOfALargePicture)->Unit(benchmark::kMicrosecond);

// The one scaling a painted avatar does when its picture arrives (then never again).
void BM_FirstAvatarCopyOfALargePicture(benchmark::State& state) {
    QImage picture(2048, 2048, QImage::Format_ARGB32);
    picture.fill(Qt::darkMagenta);
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarPictureCache::covering(picture, QSize(40, 40)));
}
BENCHMARK(BM_FirstAvatarCopyOfALargePicture)->Unit(benchmark::kMicrosecond);

// Off the UI thread in the composer; its length is what one chip waits.
void BM_ChipThumbnailOfA12MpPhoto(benchmark::State& state) {
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 92);
    for (auto _ : state) benchmark::DoNotOptimize(PictureDecoder::decodeCovering(jpeg, 72));
}
BENCHMARK(BM_ChipThumbnailOfA12MpPhoto)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv);
}
