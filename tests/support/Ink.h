#pragma once
// How much a rendered widget drew: pixels darker than a grey level. Tests of
// looks count ink on the picture instead of reading back a property.
#include <QImage>

namespace VantrelTest {

inline int darkPixels(const QImage& picture, int below = 100) {
  int dark = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) dark += qGray(picture.pixel(x, y)) < below;
  return dark;
}

}  // namespace VantrelTest
