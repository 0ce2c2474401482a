#include "sim/tools/language.h"

#include <map>
#include <utility>

#include "sim/host.h"

namespace kelvra::sim {
namespace {

using Labels = std::map<std::string_view, std::string_view>;

// Wording taken from real outputs of localized Windows.
const Labels& labels_of(const std::string& language) {
  static const Labels kGerman = {
      {"Power Scheme GUID:", "GUID des Energieschemas:"},
      {"Existing Power Schemes (* Active)", "Bestehende Energieschemen (* Aktiv)"},
      {"Balanced", "Ausbalanciert"},
      {"High performance", "Höchstleistung"},
      {"Power saver", "Energiesparmodus"},
      {"Receive Window Auto-Tuning Level", "Autom. Abstimmungsgrad Empfangsfenster"},
  };
  static const Labels kRussian = {
      {"Power Scheme GUID:", "GUID схемы питания:"},
      {"Subgroup GUID:", "GUID подгруппы:"},
      {"Power Setting GUID:", "GUID параметра питания:"},
      {"Possible Setting Index:", "Индекс возможной настройки:"},
      {"Possible Setting Friendly Name:", "Понятное имя возможной настройки:"},
      {"Current AC Power Setting Index:", "Текущий индекс настройки питания от сети:"},
      {"Current DC Power Setting Index:", "Текущий индекс настройки питания от батарей:"},
      {"Balanced", "Сбалансированная"},
      {"Processor power management", "Управление питанием процессора"},
      {"Processor performance boost mode", "Режим усиления производительности процессора"},
      {"Disabled", "Отключен"},
      {"Enabled", "Включен"},
      {"Aggressive", "Агрессивный"},
      {"Efficient Enabled", "Эффективно включенный"},
      {"Efficient Aggressive", "Эффективно агрессивный"},
      {"Aggressive At Guaranteed", "Агрессивный при гарантированном"},
      {"Efficient Aggressive At Guaranteed", "Эффективно агрессивный при гарантированном"},
      {"Receive-Side Scaling State", "Состояние масштабирования на стороне приема"},
      {"Receive Window Auto-Tuning Level", "Уровень автонастройки окна получения"},
      {"Add-On Congestion Control Provider",
       "Поставщик дополнительного компонента контроля перегрузки"},
      {"ECN Capability", "Мощность ECN"},
      {"RFC 1323 Timestamps", "Метки времени RFC 1323"},
      {"Initial RTO", "Начальное RTO"},
      {"Receive Segment Coalescing State", "Состояние объединения сегментов приема"},
      {"Non Sack Rtt Resiliency", "Устойчивость RTT без SACK"},
      {"Max SYN Retransmissions", "Максимум повторных передач SYN"},
      {"Fast Open Fallback", "Откат для Fast Open"},
      {"Proportional Rate Reduction", "Уменьшение коэффициента пропорции"},
      {"Pacing Profile", "Профиль шагов"},
  };
  static const Labels kChinese = {
      {"Receive Window Auto-Tuning Level", "接收窗口自动调节级别"},
  };
  static const Labels kNone;
  if (language == "de-DE") return kGerman;
  if (language == "ru-RU") return kRussian;
  if (language == "zh-CN") return kChinese;
  return kNone;
}

unsigned code_page_of(const std::string& language) {
  if (language == "de-DE" || language == "fr-FR") return 850;
  if (language == "ru-RU") return 866;
  if (language == "zh-CN") return 936;
  return 437;
}

}  // namespace

std::string machine_language(const Json& state) {
  return state.value("language", "en-US");
}

std::string localized(const std::string& language, std::string_view english) {
  const Labels& labels = labels_of(language);
  auto found = labels.find(english);
  return std::string(found == labels.end() ? english : found->second);
}

std::string to_console_code_page(const std::string& utf8, const std::string& language) {
  return encode_code_page(utf8, code_page_of(language));
}

}  // namespace kelvra::sim
