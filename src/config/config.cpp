/*
 * Joins the production addresses at compile time from host and path literals, giving each
 * TessilApi field its default.
 */
#include "config/config.hpp"

namespace tessild::config {

std::string TessilApi::production_api_url() {
  return TESSILD_GATEWAY_HOST_URL "/agent-harness";
}

std::string TessilApi::production_storage_url() {
  return TESSILD_GATEWAY_HOST_URL "/" TESSILD_STORAGE_SEGMENT;
}

std::string TessilApi::production_web_url() {
  return TESSILD_WEB_HOST_URL "/app";
}

}  // namespace tessild::config
