#include "configtool/tui/box.h"

namespace tui {

const char* icon_word(icon mark) {
  switch (mark) {
    case icon::error: return "Error";
    case icon::warning: return "Warning";
    case icon::question: return "Question";
    case icon::information: return "Information";
    case icon::none: break;
  }
  return "";
}

std::vector<int> button_ids(buttons kind) {
  switch (kind) {
    case buttons::ok: return {id_ok};
    case buttons::ok_cancel: return {id_ok, id_cancel};
    case buttons::yes_no: return {id_yes, id_no};
    case buttons::yes_no_cancel: return {id_yes, id_no, id_cancel};
  }
  return {id_ok};
}

int scripted_answerer::ask(const box_request& request) {
  asked.push_back(request);
  if (answers_.empty()) return button_ids(request.kind).front();
  const int a = answers_.front();
  answers_.pop_front();
  return a;
}

std::vector<std::string> scripted_answerer::texts() const {
  std::vector<std::string> out;
  for (const auto& r : asked) out.push_back(r.text);
  return out;
}

}  // namespace tui
