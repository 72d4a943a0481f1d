// The plain HTTP transport: carries an http_connection over a TCP socket (wsTcp). It writes the request
// text itself, reads and checks the response head (repairing heads with bare line ends when the peer
// closes), and reads the body by its length, by its chunks (Transfer-Encoding: chunked, decoded), or
// up to the close. Everything sent and received goes to the trace queue with "-------------\r\n"
// separators; credential and cookie values are masked there.
//
// Runs on the client's thread; no lock.
#pragma once

#include "clients/http_client.h"

const http_transport* http_plain_transport();

int http_raw_connect(http_connection* c);
int http_raw_send_request(http_connection* c, const char* host, uint16_t port, const char* path,
                          const xml_obj* extra, bool handshake);
int http_raw_read_head(http_connection* c);
int http_raw_read_body(http_connection* c, MemQ* out);
void http_raw_close(http_connection* c);
bool http_raw_is_open(const http_connection* c);
