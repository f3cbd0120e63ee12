// A synthetic camera: RGB images (1920x1080 by default) and a small pose at
// 60 frames a second, until a consumer sends a QUIT control message. Every
// control message it receives is printed as
//   control <reader_id> <type> <data as hex>
//
//   camera_producer NAME [WIDTH HEIGHT [RATE_HZ [SECONDS]]]
//
// The image is written in place through a reserved record, with pixel
// (x, y) channel c of frame n equal to (x + 2y + 3c + n) mod 256; the pose is
// seven float32 values n / 4 + i. Frame n is the n-th publication, so its
// frame_id is n.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vorn/vorn.hpp"

namespace {

constexpr std::uint32_t kImageId = 1;
constexpr std::uint32_t kPoseId = 2;
constexpr std::uint32_t kQuit = 0x3000;

// The image's size and encoding, in the stream kind convention of
// docs/recording.md ("Stream kinds"), which the Python tools read.
std::string image_extra(std::uint32_t width, std::uint32_t height) {
  return "vorn.kind/1\n{\"kind\":\"image\",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"encoding\":\"rgb8\"}";
}

void fill_image(vorn::Span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                std::uint64_t n) {
  std::uint8_t* pixel = image.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        *pixel++ = static_cast<std::uint8_t>(x + 2 * y + 3 * c + n);
      }
    }
  }
}

vorn::Status publish(vorn::Server& server, std::uint32_t width, std::uint32_t height,
                     std::uint64_t n, double sim_time) {
  vorn::Frame frame;
  vorn::Status status = server.begin_frame(frame);
  vorn::Span<std::uint8_t> image;
  if (status)
    status =
        server.reserve(frame, kImageId, std::size_t{width} * height * 3, width * height, image);
  if (!status) return status;
  fill_image(image, width, height, n);
  float pose[7];
  for (int i = 0; i < 7; ++i) pose[i] = static_cast<float>(n) / 4 + static_cast<float>(i);
  status = server.append(frame, kPoseId, pose, sizeof pose, 1);
  if (!status) return status;
  return server.publish(frame, sim_time);
}

// Prints the messages drained; true once one asks to quit.
bool print_control(vorn::Server& server, std::vector<vorn::ControlMessage>& messages) {
  bool quit = false;
  server.poll_control(messages);
  for (const vorn::ControlMessage& message : messages) {
    std::printf("control %llu %u ", static_cast<unsigned long long>(message.reader_id),
                message.type);
    for (const char byte : message.data) std::printf("%02x", static_cast<unsigned char>(byte));
    std::printf("\n");
    quit = quit || message.type == kQuit;
  }
  std::fflush(stdout);
  return quit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [WIDTH HEIGHT [RATE_HZ [SECONDS]]]\n", argv[0]);
    return 2;
  }
  const std::uint32_t width = argc > 3 ? std::strtoul(argv[2], nullptr, 10) : 1920;
  const std::uint32_t height = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1080;
  const double rate = argc > 4 ? std::strtod(argv[4], nullptr) : 60.0;
  const double seconds = argc > 5 ? std::strtod(argv[5], nullptr) : 3600.0;

  const std::vector<vorn::StreamSpec> streams = {
      {kImageId, "image", vorn::Dtype::u8, 3, 3, vorn::Layout::aos_vector,
       image_extra(width, height)},
      {kPoseId, "pose", vorn::Dtype::f32, 7, 28, vorn::Layout::aos_vector, ""},
  };
  vorn::RegionConfig config;
  config.frame_bytes_cap = width * height * 3 + 256;
  vorn::Server server;
  if (const vorn::Status status = server.create(argv[1], streams, config); !status) {
    std::fprintf(stderr, "create: %s: %s\n", status.name(), status.message().c_str());
    return 1;
  }
  std::printf("ready %s\n", argv[1]);
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<vorn::ControlMessage> messages;
  for (std::uint64_t n = 1; Clock::now() < end; ++n) {
    if (const vorn::Status status =
            publish(server, width, height, n, static_cast<double>(n) / rate);
        !status) {
      std::fprintf(stderr, "frame %llu: %s: %s\n", static_cast<unsigned long long>(n),
                   status.name(), status.message().c_str());
      return 1;
    }
    if (print_control(server, messages)) return 0;
    std::this_thread::sleep_until(start + period * static_cast<Clock::rep>(n));
  }
  return 0;
}
