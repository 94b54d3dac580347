/*
 * Gives SafeTextBrowser HTML from outside and checks that it loads no resource and opens no link
 * by itself. The image cases name a picture that exists on disk, on a local server or inline, so a
 * blank result means a refusal and not a missing file. The link cases click a laid-out anchor and
 * expect its address in the linkClicked callback, with the document unchanged. Both go through
 * render first, because layout is what asks for images and gives anchors their place.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/TextBrowser.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QtEvents.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace {

using Vantrel::Platform::SafeTextBrowser;

// Encodes an 8 by 8 red picture in memory. Its size and opacity differ from the transparent 1 by 1
// image expected after a refusal, so a picture that did get through is recognised.
std::string pngBytes() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Shows `html` and lays it out and paints it, as the window would.
void render(SafeTextBrowser& browser, const std::string& html) {
  // The size is set before the HTML so that layout works with a known width. Grabbing paints the
  // widget into a pixmap without showing it, which draws the images too.
  browser.resize(300, 200);
  browser.setUntrustedHtml(QString::fromStdString(html));
  browser.document()->adjustSize();
  browser.grab();
  QApplication::processEvents();
}

TEST(TextBrowserTest, NoResourceIsLoadedFromFilesTheNetworkOrDataURLs) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  const auto png = dir.write("notes.png", pngBytes());
  dir.write("style.css", "p { color: red; }");
  VantrelTest::LoopbackHttpServer server;
  VantrelTest::HttpReply reply;
  reply.body = pngBytes();
  server.route("/notes.png", reply);
  const std::string fileURL = "file://" + png.string();
  const std::string httpURL = server.url("/notes.png");
  QByteArray data = QByteArray::fromStdString(pngBytes()).toBase64();
  const std::string dataURL = "data:image/png;base64," + data.toStdString();
  struct Case {
    const char* name;
    std::string html;
    std::string url;  // the image asked for
  } cases[] = {
      {"file URL", "<p>Notes</p><img src=\"" + fileURL + "\">", fileURL},
      {"absolute path", "<img src=\"" + png.string() + "\">", png.string()},
      {"http URL", "<img src=\"" + httpURL + "\">", httpURL},
      {"data URL", "<img src=\"" + dataURL + "\">", dataURL},
      {"relative path", "<img src=\"notes.png\">", "notes.png"},
      {"resource path", "<img src=\":/qt-project.org/styles/commonstyle/images/file-16.png\">",
       "qrc:/qt-project.org/styles/commonstyle/images/file-16.png"},
  };
  // Relative names would be looked up beside the program's working folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SafeTextBrowser browser;
    render(browser, c.html);
    // The count shows that the image was asked for and turned down. Without it, a page that
    // requested nothing would look the same.
    EXPECT_GT(browser.refusedResources(), 0);
    // Only the blank stand-in: no picture of the file, the server or the data.
    const QVariant image =
        browser.document()->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(c.url)));
    // If the resource holds no image, this gives a null one of size 0 by 0, which fails the size
    // check below.
    const QImage shown = image.value<QImage>();
    EXPECT_EQ(shown.size(), QSize(1, 1));
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
  }
  // The working directory belongs to the whole process, so it is put back before other tests run.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(server.request_count(), 0u);
  // A connection that was opened without sending a request would still be contact with the
  // network, so it is counted separately.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST(TextBrowserTest, LinkedStyleSheetIsNotApplied) {
  VantrelTest::testApplication();
  VantrelTest::TempDir dir;
  const auto css = dir.write("style.css", "p { color: #ff0000; }");
  SafeTextBrowser browser;
  render(browser, "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"file://" + css.string() +
                      "\"></head><body><p>x</p></body></html>");
  // An applied sheet would make this exactly (255, 0, 0). With no colour set, the foreground is a
  // default brush, whose colour is black.
  const QColor colour = browser.document()->begin().charFormat().foreground().color();
  EXPECT_NE(colour, QColor(255, 0, 0));
}

TEST(TextBrowserTest, ClickedLinkIsHandedOverAndNeverFollowed) {
  VantrelTest::testApplication();
  struct Case {
    const char* name;
    std::string href;
  } cases[] = {
      {"web page", "https://www.vantrel.test/notes"},
      {"local file", "file:///etc/passwd"},
      {"script", "javascript:alert(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SafeTextBrowser browser;
    std::vector<std::string> clicked;
    browser.linkClicked = [&](const std::string& url) { clicked.push_back(url); };
    render(browser, "<p><a href=\"" + c.href + "\">LINKLINKLINKLINKLINK</a></p>");
    browser.show();
    const QString before = browser.toHtml();
    // A null point means that no link has been found yet, and it ends the outer loop once set. The
    // scan meets the link at its edge, so the click goes two pixels further in; a hit at (0, 0)
    // gives (2, 2), which is not null either.
    QPoint at;
    for (int y = 0; y < browser.viewport()->height() && at.isNull(); ++y) {
      for (int x = 0; x < browser.viewport()->width(); ++x) {
        if (!browser.anchorAt(QPoint(x, y)).isEmpty()) {
          at = QPoint(x + 2, y + 2);
          break;
        }
      }
    }
    ASSERT_FALSE(at.isNull());
    VantrelTest::sendMouse(*browser.viewport(), QEvent::MouseButtonPress, at);
    VantrelTest::sendMouse(*browser.viewport(), QEvent::MouseButtonRelease, at);
    QApplication::processEvents();
    EXPECT_EQ(clicked, std::vector<std::string>{c.href});
    // The page was set as HTML and not by address, so the source starts empty. Following the link
    // would set it or change the document.
    EXPECT_TRUE(browser.source().isEmpty());
    EXPECT_EQ(browser.toHtml(), before);
    browser.hide();
  }
}

}  // namespace
