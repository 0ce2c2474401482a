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
      {"Add-On Congestion Control Provider", "Add-On \"Überlastungssteuerungsanbieter\""},
      {"ECN Capability", "ECN-Funktion"},
      // Not found in a real German output, so printed in English: "TCP Global Parameters",
      // "Receive-Side Scaling State", "RFC 1323 Timestamps", "Initial RTO", "Receive Segment
      // Coalescing State", "Non Sack Rtt Resiliency", "Max SYN Retransmissions", "Fast Open
      // Fallback", "Proportional Rate Reduction", "Pacing Profile".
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
  // Not found in a real Chinese output, so printed in English: "Querying active state...".
  static const Labels kChinese = {
      {"TCP Global Parameters", "TCP 全局参数"},
      {"Receive-Side Scaling State", "接收方缩放状态"},
      {"Receive Window Auto-Tuning Level", "接收窗口自动调节级别"},
      {"Add-On Congestion Control Provider", "加载项拥塞控制提供程序"},
      {"ECN Capability", "ECN 功能"},
      {"RFC 1323 Timestamps", "RFC 1323 时间戳"},
      {"Initial RTO", "初始 RTO"},
      {"Receive Segment Coalescing State", "接收段合并状态"},
      {"Non Sack Rtt Resiliency", "非 Sack Rtt 复原"},
      {"Max SYN Retransmissions", "最大 SYN 重新传输次数"},
      {"Fast Open", "快速打开"},
      {"Fast Open Fallback", "快速打开回退"},
      {"Proportional Rate Reduction", "比例费率降低"},
      {"Pacing Profile", "节奏配置文件"},
  };
  // French Windows puts a blank before each colon.
  static const Labels kFrench = {
      {"Power Scheme GUID:", "GUID du mode de gestion de l'alimentation :"},
      {"Subgroup GUID:", "GUID de sous-groupe d'alimentation :"},
      {"Power Setting GUID:", "GUID de paramètre d'alimentation :"},
      {"Current AC Power Setting Index:", "Index du paramètre d'alimentation sur secteur actuel :"},
      {"Current DC Power Setting Index:",
       "Index du paramètre d'alimentation sur batterie actuel :"},
      {"Balanced", "Équilibré"},
      // Not found in a real French output, so printed in English: the other powercfg labels
      // and every netsh label.
  };
  // Japanese Windows 11 leaves several netsh labels and every value in English.
  static const Labels kJapanese = {
      {"Power Scheme GUID:", "電源設定の GUID:"},
      {"Balanced", "バランス"},
      {"High performance", "高パフォーマンス"},
      {"Power saver", "省電力"},
      {"Querying active state...", "アクティブ状態を照会しています..."},
      {"TCP Global Parameters", "TCP グローバル パラメーター"},
      {"Receive-Side Scaling State", "Receive-Side Scaling 状態"},
      {"Receive Window Auto-Tuning Level", "受信ウィンドウ自動チューニング レベル"},
      {"Add-On Congestion Control Provider", "アドオン輻輳制御プロバイダー"},
      {"ECN Capability", "ECN 機能"},
      {"RFC 1323 Timestamps", "RFC 1323 タイムスタンプ"},
      {"Initial RTO", "初期 RTO"},
      {"Receive Segment Coalescing State", "Receive Segment Coalescing 状態"},
      {"Non Sack Rtt Resiliency", "非 Sack の Rtt 回復性"},
      {"Max SYN Retransmissions", "SYN の最大再送信数"},
      {"Fast Open Fallback", "Fast Open フォールバック"},
      {"Pacing Profile", "ペーシング プロファイル"},
      // Not found in a real Japanese output, so printed in English: "Existing Power Schemes
      // (* Active)" and the powercfg /query labels.
  };
  static const Labels kNone;
  if (language == "de-DE") return kGerman;
  if (language == "ru-RU") return kRussian;
  if (language == "zh-CN") return kChinese;
  if (language == "fr-FR") return kFrench;
  if (language == "ja-JP") return kJapanese;
  return kNone;
}

unsigned code_page_of(const std::string& language) {
  if (language == "de-DE" || language == "fr-FR") return 850;
  if (language == "ru-RU") return 866;
  if (language == "zh-CN") return 936;
  if (language == "ja-JP") return 932;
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
