#include "support/test_pictures.h"

#include <algorithm>
#include <cmath>

namespace zorvik::test {
namespace {

// Stateless hash of a lattice point: the same noise at the same place,
// whatever order the samples are made in.
u32 hash3(u32 x, u32 y, u32 z) {
  u32 h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}

double unit(u32 h) { return double(h >> 8) / double(1u << 24); }  // [0, 1)

// Smoothly interpolated lattice noise in [0, 1).
double value_noise(double x, double y, u32 z) {
  const double fx = std::floor(x), fy = std::floor(y);
  const u32 ix = u32(i32(fx)), iy = u32(i32(fy));
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = unit(hash3(ix, iy, z)), b = unit(hash3(ix + 1, iy, z));
  const double c = unit(hash3(ix, iy + 1, z)), d = unit(hash3(ix + 1, iy + 1, z));
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// A few octaves of lattice noise: cloud-like at low frequency, grainy at
// high frequency.
double fractal_noise(double x, double y, u32 z, u32 octaves) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (u32 o = 0; o < octaves; ++o) {
    sum += amplitude * value_noise(x, y, z + o * 101);
    total += amplitude;
    x *= 2.03;
    y *= 2.03;
    amplitude *= 0.5;
  }
  return sum / total;
}

struct scene {
  u32 seed;
  double disk_x, disk_y, disk_r;          // a bright disk with a hard rim
  double box_x0, box_y0, box_x1, box_y1;  // a dark box with stripes
  double stripe_angle;
};

scene make_scene(u32 seed) {
  scene s{};
  s.seed = seed;
  s.disk_x = 0.25 + 0.2 * unit(hash3(seed, 1, 0));
  s.disk_y = 0.3 + 0.15 * unit(hash3(seed, 2, 0));
  s.disk_r = 0.12 + 0.05 * unit(hash3(seed, 3, 0));
  s.box_x0 = 0.55 + 0.1 * unit(hash3(seed, 4, 0));
  s.box_y0 = 0.15 + 0.1 * unit(hash3(seed, 5, 0));
  s.box_x1 = s.box_x0 + 0.25;
  s.box_y1 = s.box_y0 + 0.3;
  s.stripe_angle = 0.3 + 0.8 * unit(hash3(seed, 6, 0));
  return s;
}

// The scene's value in [0, 1] for component c at the picture position
// (u, v) in [0, 1) x [0, 1); px is one luma sample in u units, so the fine
// texture stays at sample scale.
double scene_value(const scene& s, u32 c, double u, double v, double aspect, double px) {
  const double tint = 0.15 * double(c);
  // Sky: a vertical gradient with a horizontal tilt and soft clouds.
  double value = 0.75 - 0.45 * v + 0.1 * u - tint * (0.5 - v);
  value += 0.12 * (fractal_noise(u * 6, v * 6 / aspect, s.seed * 7 + c, 4) - 0.5);
  // Ground: the lower third is a fine, grainy texture (grass or gravel).
  const double horizon = 0.62 + 0.04 * std::sin(u * 9.0 + s.seed);
  if (v > horizon) {
    const double grain = fractal_noise(u / px * 0.35, v / px * 0.35, s.seed * 13 + c, 3);
    value = 0.3 + 0.1 * (1 - v) + 0.35 * (grain - 0.5) + tint * 0.2;
  }
  // Disk with a hard rim and a gentle shading across it.
  const double dx = (u - s.disk_x) * aspect, dy = v - s.disk_y;
  if (dx * dx + dy * dy < s.disk_r * s.disk_r) value = 0.9 - 0.25 * (dx + dy) / s.disk_r - tint;
  // Box with fine oblique stripes (a fabric or a grille).
  if (u > s.box_x0 && u < s.box_x1 && v > s.box_y0 && v < s.box_y1) {
    const double along = (u * std::cos(s.stripe_angle) + v / aspect * std::sin(s.stripe_angle)) / px;
    value = 0.2 + tint * 0.3 + 0.12 * std::sin(along * 0.9) + 0.05 * std::sin(along * 0.23);
  }
  return value;
}

}  // namespace

encoder_image make_natural_picture(u32 width, u32 height, u32 bit_depth, u32 components, bool chroma_422, u32 seed) {
  encoder_image img;
  img.width = width;
  img.height = height;
  img.bit_depth = bit_depth;
  img.components = components;
  img.chroma_422 = chroma_422;
  img.planes.resize(components);
  const scene s = make_scene(seed);
  const double max = double((1u << bit_depth) - 1);
  const double aspect = double(width) / double(height);
  const double px = 1.0 / double(width);
  for (u32 c = 0; c < components; ++c) {
    const u32 w = img.component_width(c);
    const double step = double(width) / double(w);  // luma samples per sample of this plane
    img.planes[c].resize(size_t(w) * height);
    for (u32 y = 0; y < height; ++y) {
      for (u32 x = 0; x < w; ++x) {
        const double u = (double(x) + 0.5) * step / double(width);
        const double v = (double(y) + 0.5) / double(height);
        // Sensor noise: about half a percent, from the sample's position.
        const double noise = 0.006 * (unit(hash3(x, y, seed * 31 + c + 1000)) - 0.5) * 2;
        const double value = std::clamp(scene_value(s, c, u, v, aspect, px) + noise, 0.0, 1.0);
        img.at(c, x, y) = u16(std::lround(value * max));
      }
    }
  }
  return img;
}

}  // namespace zorvik::test
