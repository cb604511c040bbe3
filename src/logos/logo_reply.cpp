/*
 * Walks the formats of one logo entry once, keeping the best candidate so far, and returns a copy
 * of its address.
 */
#include "logos/logo_reply.h"

#include <algorithm>
#include <cstdint>

namespace kiru::logos {
namespace {

constexpr uint64_t TOO_SMALL_BELOW = 32;
constexpr uint64_t WANTED = 64;

// Only a JSON integer of at least 0 counts; 64.0, -1 or "64" count as 0.
uint64_t dimension(const json::Value& format, const char* key) {
  return json::opt_uint(format, key).value_or(0);
}

// `src` points into the entry being read, so a candidate must not outlive it.
struct Candidate {
  const std::string* src;
  uint64_t size;
  bool png;
};

}  // namespace

std::optional<std::string> logo_formats(const json::Value& entry) {
  const json::Value* formats = json::find(entry, "formats");
  if (formats == nullptr || !formats->is_array() || formats->empty()) return std::nullopt;

  std::optional<Candidate> best;
  for (const json::Value& f : *formats) {
    const json::Value* src = json::find(f, "src");
    if (src == nullptr || !src->is_string() || src->get_ref<const std::string&>().empty()) continue;
    const uint64_t size = std::max(dimension(f, "width"), dimension(f, "height"));
    // Size 0 means no usable dimension was given; such a format stays eligible.
    if (size > 0 && size < TOO_SMALL_BELOW) continue;
    const Candidate next{&src->get_ref<const std::string&>(), size, json::get_string(f, "format") == "png"};
    if (!best) {
      best = next;
      continue;
    }
    // A PNG replaces a non-PNG whatever the sizes, never the reverse. Within one kind, 512, 128,
    // 48 ends with 128; 40 then 50 keeps 40, as neither reaches 64.
    if (next.png && !best->png) {
      best = next;
    } else if (next.png == best->png && next.size >= WANTED &&
               (best->size < WANTED || next.size < best->size)) {
      best = next;
    }
  }
  if (!best) return std::nullopt;
  return *best->src;
}

}  // namespace kiru::logos
