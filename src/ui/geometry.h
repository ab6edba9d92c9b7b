// Geometry in logical pixels. Every size the views build is logical; the window's scale factor is
// applied only when painting, so layout results are the same on every display.
#pragma once

#include <algorithm>
#include <cmath>

namespace ui {

using Pixels = float;

struct Point {
  Pixels x = 0;
  Pixels y = 0;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend bool operator==(Point, Point) = default;
};

struct Size {
  Pixels width = 0;
  Pixels height = 0;
  friend bool operator==(Size, Size) = default;
};

struct Bounds {
  Point origin;
  Size size;

  static Bounds from_ltrb(Pixels l, Pixels t, Pixels r, Pixels b) { return {{l, t}, {r - l, b - t}}; }
  Pixels left() const { return origin.x; }
  Pixels top() const { return origin.y; }
  Pixels right() const { return origin.x + size.width; }
  Pixels bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  // Half-open: a point on the right or bottom edge belongs to the neighbour.
  bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
  bool intersects(const Bounds& o) const {
    return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
  }
  Bounds intersect(const Bounds& o) const {
    Pixels l = std::max(left(), o.left()), t = std::max(top(), o.top());
    Pixels r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r < l) r = l;
    if (b < t) b = t;
    return from_ltrb(l, t, r, b);
  }
  Bounds translated(Point d) const { return {origin + d, size}; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct EdgesOf {
  T top{};
  T right{};
  T bottom{};
  T left{};
  static EdgesOf all(T v) { return {v, v, v, v}; }
  friend bool operator==(const EdgesOf&, const EdgesOf&) = default;
};
using Edges = EdgesOf<Pixels>;

template <class T>
struct CornersOf {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};
  static CornersOf all(T v) { return {v, v, v, v}; }
  friend bool operator==(const CornersOf&, const CornersOf&) = default;
};
using Corners = CornersOf<Pixels>;

}  // namespace ui
