#include "engine/stop_text.h"

const char* StopText(Stop stop) {
    switch (stop) {
        case Stop::ListFailed:
            return "更新ファイルリストが正常に取得出来ませんでした。更新処理を中止します。";
        case Stop::SourceMissing: return "更新用ファイルが見つかりませんでした。更新処理を中止します。";
        case Stop::DestinationMissing: return "更新先ファイルが見つかりませんでした。更新処理を中止します。";
        case Stop::DamagedPack:
            return "更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。";
        case Stop::UserAbort: return "ユーザーにより更新処理を中止しました。";
        case Stop::Cancelled: return "ファイルの更新が出来ませんでした。更新処理を中止します。";
    }
    return "";
}

const char* ClosingText(bool anythingWritten) {
    return anythingWritten ? "ファイル更新処理が終了しました" : "全データが最新でしたので更新処理は行いませんでした";
}
