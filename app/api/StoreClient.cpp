/*
 * Serves the paid store grades, the orders for them, a store owner's figures and the frozen
 * balance. A call builds its address first; when that is empty the callback goes to refuseLater
 * and nothing is sent. Orders and the transfer sign their core fields, then post the form, with
 * the unsigned extras added after signing. The reply passes through a reader that sets a failure
 * or fills a typed Result before calling the callback. No state is kept between calls.
 */
#include "api/StoreClient.h"

#include <utility>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"

using platform::Value;

namespace api {

namespace {

std::string phoneAddress(const char* module, const char* op, const Value& query = Value()) {
    return DownloadManager::addressOf("phoneapi/index.php", module, op, query);
}

// The signed fields with "sign" and "encrypt" after them, ready for the unsigned ones.
Value signedFields(const Value& fields) {
    // Works on a copy, so the signature is taken over the caller's fields alone, without "sign"
    // and "encrypt". Whatever a caller adds to the returned value is outside the signature.
    Value out = fields;
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(fields);
    out["sign"] = signature.value("sign", "");
    out["encrypt"] = signature.value("encrypt", "");
    return out;
}

// A list of records read by `read`, objects only.
template <class T, class Read>
DownloadManager::Completion readList(Callback<std::vector<T>> done, Read read) {
    // The callback and the reader are both stored in the completion, because the reply arrives
    // after the calling method has returned.
    return reading([done = std::move(done), read](const Reply& reply) {
        Result<std::vector<T>> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        // Tested only while no failure is set, so an earlier cause is not replaced by noDatas. An
        // empty array passes and gives an empty list.
        if (r.ok() && !reply.datas.is_array()) r.failure = Failure::noDatas;
        if (r.ok())
            for (const auto& record : reply.datas)
                if (record.is_object()) r.value.push_back(read(record));
        done(r);
    });
}

// Shared by openAccount and upgrade. A missing "order_sn" becomes "" and the result still counts
// as a success, while "stat" and "money" stay nullopt so that callers can tell absence from an
// empty value.
DownloadManager::Completion readOrder(Callback<PlacedOrder> done) {
    return reading([done = std::move(done)](const Reply& reply) {
        Result<PlacedOrder> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        if (r.ok() && !reply.datas.is_object()) r.failure = Failure::noDatas;
        if (r.ok()) {
            r.value.orderSn = text(reply.datas, "order_sn").value_or("");
            r.value.stat = text(reply.datas, "stat");
            r.value.money = text(reply.datas, "money");
        }
        done(r);
    });
}

}  // namespace

// The initialisers are positional and all strings, so they must follow the member order of
// StoreGrade; a swap would compile and mix up values. Missing fields become "". The function also
// serves as the reader handed to readList.
StoreGrade StoreClient::storeGrade(const Value& record) {
    return {text(record, "sg_id").value_or(""), text(record, "sg_name").value_or(""),
            text(record, "sg_price").value_or(""), text(record, "sg_true").value_or("")};
}

void StoreClient::openingGrades(Callback<std::vector<StoreGrade>> done) {
    const std::string address = phoneAddress("store_setting", "get_grade");
    if (address.empty()) return refuseLater(std::move(done));
    DownloadManager::post(address, "", readList<StoreGrade>(std::move(done), storeGrade));
}

void StoreClient::openAccount(const OpeningForm& form, Callback<PlacedOrder> done) {
    const std::string address = phoneAddress("store_setting", "store_own_add");
    if (address.empty()) return refuseLater(std::move(done));
    // These three fields alone are signed. Moving one of the later assignments into this list, or
    // one of these out, changes the signed content the server receives.
    Value fields = signedFields(
        Value{{"username", form.username}, {"password", form.password}, {"storeid", form.storeId}});
    fields["password_confirm"] = form.passwordConfirm;
    fields["store_name"] = form.storeName;
    // "grade" carries the same value as "sg_true" below; the grade's id travels separately as
    // "sg_id".
    fields["grade"] = form.grade.sg_true;
    fields["is_fulltime"] = form.fullTime;
    fields["sg_true"] = form.grade.sg_true;
    fields["sg_price"] = form.grade.sg_price;
    fields["sg_name"] = form.grade.sg_name;
    fields["sg_id"] = form.grade.sg_id;
    DownloadManager::post(address, DownloadManager::formBodyInOrder(fields), readOrder(std::move(done)));
}

void StoreClient::upgradeOffers(const std::string& storeId, Callback<std::vector<GradeOffer>> done) {
    const std::string address = phoneAddress("store_up", "get_grade");
    if (address.empty()) return refuseLater(std::move(done));
    DownloadManager::post(address, DownloadManager::formBodyInOrder(Value{{"storeid", storeId}}),
                          readList<GradeOffer>(std::move(done), [](const Value& record) {
                              GradeOffer o;
                              // Fills only the StoreGrade base part of the offer from the sg_
                              // fields; the grade_ fields of the derived part are set one by one
                              // afterwards.
                              static_cast<StoreGrade&>(o) = storeGrade(record);
                              o.grade_id = text(record, "grade_id").value_or("");
                              o.grade_name = text(record, "grade_name").value_or("");
                              o.grade_price = text(record, "grade_price").value_or("");
                              return o;
                          }));
}

void StoreClient::upgrade(const UpgradeForm& form, Callback<PlacedOrder> done) {
    const std::string address = phoneAddress("store_up", "store_own_up");
    if (address.empty()) return refuseLater(std::move(done));
    Value fields = signedFields(Value{{"username", form.username}, {"storeid", form.storeId}});
    // Added after signing, and in this order, because formBodyInOrder writes the body from these
    // fields.
    fields["grade_id"] = form.grade_id;
    fields["grade_name"] = form.grade_name;
    fields["grade_price"] = form.grade_price;
    // Without a chosen grade the four sg_ keys are left out of the form altogether instead of
    // being sent empty.
    if (form.grade) {
        fields["sg_id"] = form.grade->sg_id;
        fields["sg_name"] = form.grade->sg_name;
        fields["sg_price"] = form.grade->sg_price;
        fields["sg_true"] = form.grade->sg_true;
    }
    DownloadManager::post(address, DownloadManager::formBodyInOrder(fields), readOrder(std::move(done)));
}

void StoreClient::ownerFigures(const std::string& memberName, const std::string& storeId, Callback<OwnerFigures> done) {
    const std::string address =
        phoneAddress("qmr_tuiguang", "info", Value{{"member_name", memberName}, {"store_id", storeId}});
    if (address.empty()) return refuseLater(std::move(done));
    DownloadManager::get(address, reading([done = std::move(done)](const Reply& reply) {
        Result<OwnerFigures> r;
        r.failure = reply.failure("ok", true);
        r.errorText = reply.errorText;
        if (r.ok() && !reply.datas.is_object()) r.failure = Failure::noDatas;
        if (r.ok()) {
            const Value& d = reply.datas;
            // Fourteen positional values of one type: their order has to match the declaration of
            // OwnerFigures, since the compiler cannot notice two exchanged entries. An absent
            // figure stays nullopt and does not fail the call.
            r.value = {text(d, "first"),        text(d, "second"),     text(d, "third"),        text(d, "sum"),
                       text(d, "salary"),       text(d, "cown_totals"), text(d, "cown_cash"),   text(d, "distrib_cash"),
                       text(d, "team_cash"),    text(d, "country_cash"), text(d, "frozen"),     text(d, "is_distrib"),
                       text(d, "store_name"),   text(d, "sg_name")};
        }
        done(r);
    }));
}

void StoreClient::transferFrozen(const std::string& memberName, const std::string& storeId, const std::string& key,
                                 const std::string& money, Callback<std::string> done) {
    const std::string address = phoneAddress("balance", "frozen");
    if (address.empty()) return refuseLater(std::move(done));
    // All four fields, the session key included, are under the signature, so nothing is appended
    // before the body is built.
    const Value fields = signedFields(
        Value{{"member_name", memberName}, {"store_id", storeId}, {"money", money}, {"key", key}});
    DownloadManager::post(address, DownloadManager::formBodyInOrder(fields),
                          reading([done = std::move(done)](const Reply& reply) {
                              Result<std::string> r;
                              r.failure = reply.failure("ok", true);
                              r.errorText = reply.errorText;
                              // An accepted reply in which no "money" is found still succeeds,
                              // with "" as the amount.
                              if (r.ok()) r.value = text(reply.datas, "money").value_or("");
                              done(r);
                          }));
}

}  // namespace api
