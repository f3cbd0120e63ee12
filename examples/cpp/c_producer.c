/* A producer in C: one stream "ramp" of 64 uint16 values, value i of frame n
 * being n * 64 + i, published every 10 ms until a consumer sends any control
 * message (or 30 s pass).   c_producer NAME */
#include <stdio.h>
#include <time.h>
#include <vorn/vorn.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vorn_stream_spec ramp = {1, VORN_DTYPE_U16, 1, VORN_LAYOUT_SOA_SCALAR, 2, 0, "ramp", NULL, {0}};
  vorn_server* server = vorn_server_new();
  if (vorn_server_create(server, argv[1], NULL, &ramp, 1) != VORN_OK) {
    fprintf(stderr, "create: %s\n", vorn_last_error());
    return 1;
  }
  vorn_control_message message;
  uint32_t received = 0;
  for (uint16_t n = 1; n <= 3000 && received == 0; ++n) {
    uint16_t values[64];
    for (int i = 0; i < 64; ++i) values[i] = (uint16_t)(n * 64 + i);
    vorn_frame frame;
    if (vorn_server_begin_frame(server, &frame) != VORN_OK ||
        vorn_server_append(server, frame, 1, values, sizeof values, 64) != VORN_OK ||
        vorn_server_publish(server, frame, n * 0.01) != VORN_OK) {
      fprintf(stderr, "frame %u: %s\n", n, vorn_last_error());
      return 1;
    }
    vorn_server_poll_control(server, &message, 1, &received);
    nanosleep(&(struct timespec){0, 10000000}, NULL);
  }
  vorn_server_free(server);
  return received == 1 ? 0 : 1;
}
