// The menu-bar application offscreen: start-up to popover shown, click to
// popover shown (p50, p99), idle CPU and RSS after start, each beside a bare
// Qt program that shows one widget of the popover's size, in the same run;
// and the transfers pane's list push (setUploads with 10, 100 and 1,000
// transfers, as the hub pushes progress) beside a plain QTableView reload of
// the same size: time per push and the CPU that 10 pushes a second cost; and
// the demo's sign-in on the main thread (p50, max, RSS) with the sandbox and
// images folder empty, holding the largest files accepted in full (a history
// of 1,000 longest IDs, 512 x 512 noise pictures, the advertisement's at its
// button's 680 x 832), and holding hostile ones
// (a 16 MiB history, pictures declaring 5600 x 5600 pixels); and pictures as
// outside input (text-chunk and image-data bombs, empty deflate blocks,
// transparency chunks by the hundred thousand, 1,000 distinct pictures)
// shown by as many installers and purchase rows: the main thread's longest
// stretch until every picture is in and the CPU spent off it, beside the
// same files decoded on the main thread by a plain QImageReader (what its
// decoder prints folded, as the application does); the advertisement's
// picture (empty deflate blocks, 16 bits a channel): the main thread's
// longest stretch from the sign-in until it is in, and what is shown; and
// 1,000 installed products in a deep sandbox: the sign-in on the main thread.
//   bench_app [idle-seconds]        (default 20)
//   bench_app --pushes              (the list pushes alone)
//   bench_app --sign-in             (the sign-ins alone)
// Each idle figure comes from a child process of its own (this program with
// --child app|bare), so the two do not share memory or CPU accounting. The
// program runs in a runtime folder of its own, removed as it ends.
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>


#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTableView>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/FoldingLog.h"
#include "app/views/PurchaseViewController.h"
#include "app/views/TransfersViewController.h"
#include "platform/appenv/AppEnv.h"
#include "platform/desktop/fake/RecordingDesktop.h"
#include "platform/notify/fake/RecordingNotificationCenter.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/support/BlackPng.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long rssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double cpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
}

// Shows `w` and runs the loop until it is exposed and painted.
void showAndPaint(QWidget* w) {
  w->show();
  while (!w->isVisible()) QApplication::processEvents();
  QApplication::processEvents();
}

// The panes' tables, open panels and animations: the toolkit's own.
void useToolkitParts(Vantrel::AppEnvironment& env, Vantrel::Platform::AppEnv& host) {
  env.makeOpenPanel = [&host] { return host.makeOpenPanel(); };
  env.makeRowTable = [&host](std::vector<Vantrel::Platform::RowTable::Column> columns, int rowHeight) {
    return host.makeRowTable(std::move(columns), rowHeight);
  };
  env.makeAnimationGroup = [&host] { return host.makeAnimationGroup(); };
}

// The application with real toolkit objects; desktop services recorded, settings in a temporary folder.
struct App {
  QTemporaryDir settings;
  Vantrel::AppEnvironment env;
  std::unique_ptr<Vantrel::AppDelegate> delegate;
  App() {
    using namespace Vantrel;
    Platform::AppEnv& host = Platform::AppEnv::host();
    env.scheduler = host.scheduler();
    std::string error;
    env.sdk = std::make_shared<Platform::SimulatedSDK>(env.scheduler,
                                                       *Platform::parseScenario(Platform::kDemoScenario, &error), nullptr);
    env.workspace = std::make_shared<Platform::RecordingWorkspace>();
    env.loginItems = std::make_shared<Platform::RecordingLoginItems>();
    env.processLimits = host.processLimits();
    env.notificationCenter = std::make_shared<Platform::RecordingNotificationCenter>();
    env.defaults = std::make_shared<UserDefaults>(settings.path().toStdString());
    connectNotifications(env);
    env.makeStatusItem = [&host] { return host.makeStatusItem(false); };
    env.makePopover = [&host] { return host.makePopover(); };
    useToolkitParts(env, host);
    env.runInBackground = [](std::function<void()> work) { work(); };
    env.quitMainLoop = [] { QApplication::quit(); };
    env.homeFolder = settings.path().toStdString();
    delegate = std::make_unique<AppDelegate>(env);
    delegate->init();
    delegate->awakeFromNib();
    delegate->applicationDidFinishLaunching(true);  // no automatic popover: we open it
  }
  Vantrel::MainViewController& hub() { return *delegate->mainViewController(); }
};

// Child: start, then idle for `seconds`; prints "startup_ms rss_kb idle_cpu_ms".
int child(const std::string& mode, int seconds) {
  int argc = 1;
  char name[] = "bench_app";
  char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  const auto t0 = Clock::now();
  std::unique_ptr<App> app;
  std::unique_ptr<QWidget> bare;
  if (mode == "app") {
    app = std::make_unique<App>();
    app->delegate->statusItemView()->simulateClick();
    QApplication::processEvents();
  } else {
    bare = std::make_unique<QWidget>();
    bare->resize(360, 480);
    showAndPaint(bare.get());
  }
  const double startup = ms(Clock::now() - t0);
  if (app) app->hub().togglePopover();  // idle with the popover closed, as most of the day
  if (bare) bare->hide();
  QApplication::processEvents();
  const long rss = rssKb();
  const double cpu0 = cpuMs();
  QTimer::singleShot(seconds * 1000, &qapp, [] { QApplication::quit(); });
  qapp.exec();
  std::printf("%.3f %ld %.3f\n", startup, rss, cpuMs() - cpu0);
  return 0;
}

struct ChildFigures {
  double startupMs = 0;
  long rssKb = 0;
  double idleCpuMs = 0;
};

ChildFigures runChild(const char* self, const char* mode, int seconds) {
  const std::string cmd = std::string(self) + " --child " + mode + " " + std::to_string(seconds);
  ChildFigures f;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %ld %lf", &f.startupMs, &f.rssKb, &f.idleCpuMs) != 3) std::fprintf(stderr, "child %s failed\n", mode);
    ::pclose(p);
  }
  return f;
}

// Twenty sign-ins of the demo account after one to warm up, each timed to
// its return and then signed out.
std::vector<double> signInTimes(Vantrel::Platform::SimulatedSDK& sdk) {
  std::vector<double> times;
  for (int i = 0; i < 21; ++i) {
    const auto t0 = Clock::now();
    auto session = sdk.makeSession("demo@vantrel.test");
    const double t = ms(Clock::now() - t0);
    if (i > 0) times.push_back(t);
    sdk.logout(*session, nullptr);
    QApplication::processEvents();
  }
  return times;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

struct PushFigures {
  double p50Ms, p99Ms, cpuPerPushMs;
};

// `push` repeated with a painted result each time; the first pushes are warm-up.
PushFigures timePushes(const std::function<void(int)>& push) {
  std::vector<double> times;
  double cpu = 0;
  for (int i = 0; i < 65; ++i) {
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    push(i);
    QApplication::processEvents();
    const double t = ms(Clock::now() - t0);
    if (i >= 5) {
      times.push_back(t);
      cpu += cpuMs() - c0;
    }
  }
  return {percentile(times, 0.5), percentile(times, 0.99), cpu / double(times.size())};
}

// What the hub pushes while transfers run: the whole upload list on every
// progress tick of the current one (about 10 a second), and now and then a
// list whose first transfer has finished and left, which shifts every row.
void benchTransferPushes() {
  std::printf("%-26s %10s %10s %10s %7s %10s %10s\n", "setUploads push", "pane p50", "pane p99", "table p50",
              "ratio", "pane CPU", "table CPU");
  std::printf("%-26s %10s %10s %10s %7s %10s %10s\n", "", "(ms)", "(ms)", "(ms)", "", "(% @10/s)", "(% @10/s)");
  for (int n : {10, 100, 1000}) {
    Vantrel::Platform::VNTTransferList list;
    for (int i = 0; i < n + 1; ++i) {
      auto t = std::make_shared<Vantrel::Platform::VNTTransfer>();
      t->identifier = "t" + std::to_string(i);
      t->type = 1;
      t->fileURL = "/home/u/take " + std::to_string(i) + ".wav";
      t->totalBytes = 1'000'000 + i;
      list.push_back(t);
    }
    const Vantrel::Platform::VNTTransferList full(list.begin(), list.begin() + n);
    const Vantrel::Platform::VNTTransferList shifted(list.begin() + 1, list.end());
    Vantrel::AppEnvironment parts;
    useToolkitParts(parts, Vantrel::Platform::AppEnv::host());
    Vantrel::TransfersViewController pane(parts);
    pane.view()->resize(360, 436);
    pane.view()->show();
    const PushFigures tick = timePushes([&](int i) {
      full[0]->setFractionCompleted((i % 100 + 1) / 100.0);
      pane.setUploads(full);
    });
    const PushFigures shift = timePushes([&](int i) { pane.setUploads(i % 2 ? shifted : full); });
    // A reload as a plain table does it: the model is reset with the new data.
    struct Model : QStandardItemModel {
      using QStandardItemModel::QStandardItemModel;
      void reload(const std::function<void()>& fill) {
        beginResetModel();
        blockSignals(true);
        fill();
        blockSignals(false);
        endResetModel();
      }
    } model(n, 4);
    QTableView table;
    table.setModel(&model);
    table.resize(360, 400);
    table.show();
    const PushFigures plain = timePushes([&](int i) {
      model.reload([&] {
        for (int r = 0; r < n; ++r) {
          model.setData(model.index(r, 1), r == 0 ? QString("%1%").arg(i % 100) : QString());
          model.setData(model.index(r, 2), QString::fromStdString(list[r]->fileURL));
        }
      });
    });
    // CPU at 10 pushes a second: ms per push × 10 per 1000 ms, in percent of one core.
    auto row = [&](const std::string& what, const PushFigures& f) {
      std::printf("%-26s %10.3f %10.3f %10.3f %7.2f %10.2f %10.2f\n", what.c_str(), f.p50Ms, f.p99Ms, plain.p50Ms,
                  f.p50Ms / plain.p50Ms, f.cpuPerPushMs, plain.cpuPerPushMs);
    };
    row(std::to_string(n) + " progress tick", tick);
    row(std::to_string(n) + " first one leaves", shift);
  }
}

// The demo's sign-in (its installers' pictures, the history, seeded transfers)
// timed on this thread, 20 times after a warm-up, with the sandbox and images
// folder holding what `fill` puts there.
void benchPictures();
void benchAdvertisement();
void benchDeepSandbox();

void benchSignIn() {
  namespace P = Vantrel::Platform;
  std::printf("%-44s %10s %10s %12s\n", "sign-in (demo account)", "p50 (ms)", "max (ms)", "RSS (KiB)");
  const char* pictures[] = {"synth-one.png", "reverb-one.png", "drum-kit.png", "piano-hall.png", "ad.png"};
  struct Row {
    const char* what;
    std::function<void(const std::string& folder)> fill;
  };
  auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  const Row rows[] = {
      {"empty folders (drawn tiles)", [](const std::string&) {}},
      {"largest: 1,000-ID history, 512^2 noise",
       [&](const std::string& folder) {
         std::string history;
         for (int i = 0; i < 1000; ++i) history += "p" + std::string(120, 'x') + std::to_string(1'000'000 + i) + "\n";
         write(folder + "/sandbox/.history", history);
         // The advertisement's is drawn larger: it may be as large as its button.
         for (const char* p : pictures) {
           const bool ad = std::string(p) == "ad.png";
           QImage noise(ad ? 680 : 512, ad ? 832 : 512, QImage::Format_RGB32);
           for (int y = 0; y < noise.height(); ++y) {
             auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
             for (int x = 0; x < noise.width(); ++x) line[x] = QRandomGenerator::global()->generate();
           }
           noise.save(QString::fromStdString(folder + "/images/" + p));
         }
       }},
      {"hostile: 16 MiB history, 5600^2 declared",
       [&](const std::string& folder) {
         std::string history;
         char id[16];
         for (int i = 0; i < 1'864'124; ++i) {
           std::snprintf(id, sizeof id, "p%07d\n", i);
           history += id;
         }
         write(folder + "/sandbox/.history", history);
         const std::string huge = VantrelTest::black_png(5600);
         for (const char* p : pictures) write(folder + "/images/" + p, huge);
       }},
  };
  for (const Row& row : rows) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (const char* sub : {"/sandbox", "/images", "/db"}) QDir().mkpath(QString::fromStdString(folder + sub));
    row.fill(folder);
    std::string error;
    Json::Value scenario = *P::parseScenario(P::kDemoScenario, &error);
    scenario["marketplace"]["sandbox_folder"] = folder + "/sandbox";
    scenario["marketplace"]["images_folder"] = folder + "/images";
    scenario["accounts"][0]["ad"]["identifier"] = "ad-1";
    scenario["accounts"][0]["ad"]["image"] = "https://cdn.vantrel.test/ad.png";
    auto sdk = std::make_shared<P::SimulatedSDK>(P::AppEnv::host().scheduler(), scenario, nullptr);
    sdk->setDatabaseLocation(folder + "/db");
    const std::vector<double> times = signInTimes(*sdk);
    std::printf("%-44s %10.2f %10.2f %12ld\n", row.what, percentile(times, 0.5), percentile(times, 1.0), rssKb());
  }
  benchPictures();
  benchAdvertisement();
  benchDeepSandbox();
}

double cpuClockMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Asks for each picture with an answer when it is in; false for an SDK that
// decodes as it is asked (nothing to wait for).
template <class SDK>
bool askForPictures(SDK& sdk, const std::vector<std::string>& names, size_t& answered) {
  if constexpr (requires(SDK& s) { s.imageWithVantrelURL(std::string(), std::function<void(const QImage&)>()); }) {
    for (const auto& n : names) sdk.imageWithVantrelURL(n, [&answered](const QImage&) { ++answered; });
    return true;
  } else {
    return false;
  }
}

// Pictures at sign-in, each set of files shown by as many installers and
// purchase rows: the main thread's longest stretch from the sign-in (the rows
// made in the same turn, as the pane makes them) until every picture is in,
// and the CPU spent off it until then; the reference is the main thread
// decoding each file once with a plain QImageReader, as it did before.
void benchPictures() {
  namespace P = Vantrel::Platform;
  namespace fs = std::filesystem;
  std::printf("%-44s %12s %12s %12s %14s %8s\n", "pictures at sign-in (installers + rows)", "longest (ms)", "all in (ms)",
              "off it (ms)", "reference (ms)", "ratio");
  struct Row {
    const char* what;
    std::function<std::string()> file;
    int files;  // 1: shared by every installer and row, else one each
    int count;
  } rows[] = {
      {"64^2 + 10 zTXt of 8 MiB (78 KB) x 50", [] { return VantrelTest::text_bomb_png(10, "zTXt"); }, 1, 50},
      {"64^2 + 100 zTXt (780 KB) x 50", [] { return VantrelTest::text_bomb_png(100, "zTXt"); }, 1, 50},
      {"64^2 + 960 zTXt (7.6 MiB) x 50", [] { return VantrelTest::text_bomb_png(960, "zTXt"); }, 1, 50},
      {"64^2 + 960 iTXt (7.6 MiB) x 50", [] { return VantrelTest::text_bomb_png(960, "iTXt"); }, 1, 50},
      {"512^2, image data 1 GiB (1 MB) x 50", [] { return VantrelTest::image_data_bomb_png(512, 1024); }, 1, 50},
      {"1,000 distinct 512^2 noise x 1,000", [] { return VantrelTest::noise_png(512); }, 1000, 1000},
      // The largest file (8 MiB) of empty dynamic blocks before black rows,
      // and as many empty blocks as a 16-bit RGBA picture's budget admits.
      {"1,000 distinct 512^2, 700,000 empty blocks",
       [] { return VantrelTest::empty_blocks_png(512, 512, 0, 8, VantrelTest::EmptyBlock::Dynamic, 700'000); }, 1000, 1000},
      {"1,000 distinct 512^2 RGBA16, 4,000 empty blocks",
       [] { return VantrelTest::empty_blocks_png(512, 512, 6, 16, VantrelTest::EmptyBlock::Dynamic, 4'000); }, 1000, 1000},
      // The largest file (8 MiB) of one-byte transparency chunks after a
      // palette of one entry: a decoder warns about each one after the first.
      {"1,000 distinct 1^2, 645,271 tRNS (8 MiB)",
       [] { return VantrelTest::stuffed_png(VantrelTest::png_chunk("tRNS", "\x80"), 645'271); }, 1000, 1000},
  };
  for (const Row& row : rows) {
    QTemporaryDir dir;
    const std::string images = dir.path().toStdString() + "/images";
    fs::create_directories(images);
    std::ofstream(images + "/pic0.png", std::ios::binary) << row.file();
    std::vector<std::string> names{"pic0.png"};
    for (int f = 1; f < row.files; ++f) {  // the same bytes under names of their own
      names.push_back("pic" + std::to_string(f) + ".png");
      fs::create_hard_link(images + "/pic0.png", images + "/" + names.back());
    }
    std::string error;
    Json::Value scenario = *P::parseScenario(P::kDemoScenario, &error);
    scenario["marketplace"]["images_folder"] = images;
    scenario["marketplace"]["sandbox_folder"] = dir.path().toStdString() + "/sandbox";
    Json::Value installers(Json::arrayValue);
    for (int i = 0; i < row.count; ++i) {
      Json::Value entry;
      entry["id"] = "p" + std::to_string(i);
      entry["image"] = names[size_t(i % row.files)];
      installers.append(entry);
    }
    scenario["accounts"][0]["installers"] = installers;
    auto sdk = std::make_shared<P::SimulatedSDK>(P::AppEnv::host().scheduler(), scenario, nullptr);
    const Vantrel::MarketplaceServices services{nullptr, sdk, nullptr, P::AppEnv::host().scheduler()};

    const double cpu0 = cpuClockMs(CLOCK_PROCESS_CPUTIME_ID), main0 = cpuClockMs(CLOCK_THREAD_CPUTIME_ID);
    auto t0 = Clock::now();
    auto session = sdk->makeSession("demo@vantrel.test");
    std::vector<std::unique_ptr<Vantrel::PurchaseViewController>> shown;
    for (int i = 0; i < row.count; ++i) {
      P::MKTLicense l("id-" + std::to_string(i), "Product " + std::to_string(i));
      l.product.imageUrl = "https://cdn.vantrel.test/" + names[size_t(i % row.files)];
      shown.push_back(std::make_unique<Vantrel::PurchaseViewController>(l, services, P::AppEnv::host().scheduler()->now()));
      shown.back()->view();
    }
    double longest = ms(Clock::now() - t0);
    size_t answered = 0;
    if (askForPictures(*sdk, names, answered)) {
      while (answered < names.size()) {
        const auto turn = Clock::now();
        QApplication::processEvents();
        longest = std::max(longest, ms(Clock::now() - turn));
        usleep(500);
      }
    }
    const double allIn = ms(Clock::now() - t0);
    const double offIt = (cpuClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (cpuClockMs(CLOCK_THREAD_CPUTIME_ID) - main0);
    shown.clear();
    sdk->logout(*session, nullptr);
    QApplication::processEvents();

    // The files hold the same bytes: past the first 20, each is counted as
    // the average of those (a file of empty blocks takes a second or more).
    double reference = 0;
    const size_t sampled = std::min<size_t>(names.size(), 20);
    for (size_t i = 0; i < sampled; ++i) {
      const auto r0 = Clock::now();
      QImageReader reader(QString::fromStdString(images + "/" + names[i]));
      reader.size();
      reader.read();
      reference += ms(Clock::now() - r0);
    }
    reference *= double(names.size()) / double(sampled);
    std::printf("%-44s %12.2f %12.2f %12.2f %14.2f %8.3f\n", row.what, longest, allIn, offIt, reference, longest / reference);
  }
}

// The advertisement's picture at sign-in: the main thread's longest stretch
// from the sign-in until the picture is in (the sign-in's own turn
// included), how long until then, and what the advertisement shows.
void benchAdvertisement() {
  namespace P = Vantrel::Platform;
  std::printf("%-44s %12s %12s %12s\n", "advertisement's picture at sign-in", "longest (ms)", "in after (ms)", "shown");
  VantrelTest::PngEncoding stored;
  stored.level = 0;
  auto qtNoise = [] {
    QImage noise(680, 832, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
      auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
      for (int x = 0; x < noise.width(); ++x) line[x] = QRandomGenerator::global()->generate();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "png");
    return bytes.toStdString();
  };
  const struct Row {
    const char* what;
    std::string file;
  } rows[] = {
      {"680x832 grey, 680,000 empty blocks (8 MiB)",
       VantrelTest::empty_blocks_png(680, 832, 0, 8, VantrelTest::EmptyBlock::Dynamic, 680'000)},
      {"680x832 RGBA16 noise, stored (4.5 MB)",
       VantrelTest::encoded_png(680, 832, 6, 16, false, VantrelTest::PngRows::Noise, stored)},
      {"680x832 RGB noise, written by Qt", qtNoise()},
  };
  for (const Row& row : rows) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    QDir().mkpath(QString::fromStdString(folder + "/images"));
    std::ofstream(folder + "/images/ad.png", std::ios::binary) << row.file;
    std::string error;
    Json::Value scenario = *P::parseScenario(P::kDemoScenario, &error);
    scenario["marketplace"]["sandbox_folder"] = folder + "/sandbox";
    scenario["marketplace"]["images_folder"] = folder + "/images";
    scenario["marketplace"]["pictures"]["ad.png"] = "#3498db";
    scenario["accounts"][0]["ad"]["identifier"] = "ad-1";
    scenario["accounts"][0]["ad"]["image"] = "https://cdn.vantrel.test/ad.png";
    auto sdk = std::make_shared<P::SimulatedSDK>(P::AppEnv::host().scheduler(), scenario, nullptr);
    const auto t0 = Clock::now();
    auto session = sdk->makeSession("demo@vantrel.test");
    double longest = ms(Clock::now() - t0);
    auto in = [&] { return !session->ad || !session->ad->image.isNull(); };
    while (!in() && Clock::now() - t0 < std::chrono::seconds(60)) {
      const auto turn = Clock::now();
      QApplication::processEvents();
      longest = std::max(longest, ms(Clock::now() - turn));
      usleep(500);
    }
    const double after = ms(Clock::now() - t0);
    const QImage shown = session->ad ? session->ad->image : QImage();
    std::printf("%-44s %12.2f %12.2f %12s\n", row.what, longest, after,
                shown.isNull() ? "none"
                               : (std::to_string(shown.width()) + "x" + std::to_string(shown.height())).c_str());
    sdk->logout(*session, nullptr);
    QApplication::processEvents();
  }
}

// 1,000 installed products in a sandbox `depth` folders below /: the sign-in
// on the main thread (p50, max of 20 after one that puts them in place).
void benchDeepSandbox() {
  namespace P = Vantrel::Platform;
  std::printf("%-44s %10s %10s\n", "1,000 installed products, sandbox depth", "p50 (ms)", "max (ms)");
  for (int depth : {5, 43}) {
    QTemporaryDir dir;
    std::string folder = dir.path().toStdString();
    for (int level = int(std::count(folder.begin(), folder.end(), '/')); level < depth - 1; ++level)
      folder += "/l" + std::to_string(level);
    folder += "/sandbox";
    std::string error;
    Json::Value scenario = *P::parseScenario(P::kDemoScenario, &error);
    scenario["marketplace"]["sandbox_folder"] = folder;
    Json::Value installers(Json::arrayValue);
    for (int i = 0; i < 1000; ++i) {
      Json::Value entry;
      entry["id"] = "product-" + std::to_string(i);
      entry["latest_version"] = "2.0";
      entry["installed_version"] = "1.0";
      installers.append(entry);
    }
    scenario["accounts"][0]["installers"] = installers;
    auto sdk = std::make_shared<P::SimulatedSDK>(P::AppEnv::host().scheduler(), scenario, nullptr);
    const std::vector<double> times = signInTimes(*sdk);
    std::printf("%-44s %10.2f %10.2f\n", std::to_string(depth).c_str(), percentile(times, 0.5), percentile(times, 1.0));
  }
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Before Qt starts, which makes a runtime folder (/tmp/runtime-<user>)
  // where XDG_RUNTIME_DIR names none: one of this run's own, gone when it ends.
  QTemporaryDir runtime(QDir::tempPath() + "/bench_app-run-XXXXXX");
  if (runtime.isValid()) setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], std::atoi(argv[3]));
  if (argc == 2 && std::string(argv[1]) == "--pushes") {  // the list pushes alone
    int qargc = 1;
    char name[] = "bench_app";
    char* qargv[] = {name, nullptr};
    QApplication qapp(qargc, qargv);
    benchTransferPushes();
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--sign-in") {
    int qargc = 1;
    char name[] = "bench_app";
    char* qargv[] = {name, nullptr};
    QApplication qapp(qargc, qargv);
    Vantrel::logToolkitMessages();
    benchSignIn();
    Vantrel::stopLoggingToolkitMessages();
    return 0;
  }
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  // Click to popover, in this process: the status item's click through the hub
  // to a painted popover, against showing and painting a bare widget.
  std::vector<double> ours, bare;
  {
    int qargc = 1;
    char name[] = "bench_app";
    char* qargv[] = {name, nullptr};
    QApplication qapp(qargc, qargv);
    App app;
    QWidget reference;
    reference.resize(360, 480);
    for (int i = 0; i < 220; ++i) {
      auto t0 = Clock::now();
      app.delegate->statusItemView()->simulateClick();
      QApplication::processEvents();
      const double o = ms(Clock::now() - t0);
      app.hub().togglePopover();
      QApplication::processEvents();
      t0 = Clock::now();
      showAndPaint(&reference);
      const double b = ms(Clock::now() - t0);
      reference.hide();
      QApplication::processEvents();
      if (i >= 20) {  // warm-up left out
        ours.push_back(o);
        bare.push_back(b);
      }
    }
    benchTransferPushes();
    Vantrel::logToolkitMessages();
    benchSignIn();
    Vantrel::stopLoggingToolkitMessages();
  }
  const ChildFigures a = runChild(argv[0], "app", idleSeconds);
  const ChildFigures r = runChild(argv[0], "bare", idleSeconds);
  const double idleA = a.idleCpuMs / (idleSeconds * 10.0);  // percent of one core
  const double idleR = r.idleCpuMs / (idleSeconds * 10.0);
  std::printf("%-32s %12s %12s %8s\n", "figure", "vantrel", "bare Qt", "ratio");
  std::printf("%-32s %12.2f %12.2f %8.2f\n", "start-up to shown (ms)", a.startupMs, r.startupMs, a.startupMs / r.startupMs);
  std::printf("%-32s %12.3f %12.3f %8.2f\n", "click to popover p50 (ms)", percentile(ours, 0.5), percentile(bare, 0.5),
              percentile(ours, 0.5) / percentile(bare, 0.5));
  std::printf("%-32s %12.3f %12.3f %8.2f\n", "click to popover p99 (ms)", percentile(ours, 0.99),
              percentile(bare, 0.99), percentile(ours, 0.99) / percentile(bare, 0.99));
  std::printf("%-32s %12.3f %12.3f %8s\n", ("idle CPU over " + std::to_string(idleSeconds) + " s (%)").c_str(), idleA,
              idleR, idleR > 0 ? std::to_string(idleA / idleR).substr(0, 6).c_str() : "-");
  std::printf("%-32s %12ld %12ld %8.2f\n", "RSS after start (KiB)", a.rssKb, r.rssKb,
              static_cast<double>(a.rssKb) / static_cast<double>(r.rssKb));
  return 0;
}
