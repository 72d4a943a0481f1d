#include "configtool/tool_texts.h"

namespace kxconfig {

const std::map<std::string, std::string, std::less<>>& country_table() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"Afghanistan", "AF"}, {"Albania", "AL"}, {"Algeria", "DZ"}, {"Andorra", "AD"}, {"Angola", "AO"},
      {"Anguilla", "AI"}, {"Antarctica", "AQ"}, {"Antigua and Barbuda", "AG"}, {"Argentina", "AR"},
      {"Armenia", "AM"}, {"Aruba", "AW"}, {"Australia", "AU"}, {"Austria", "AT"}, {"Azerbaijan", "AZ"},
      {"Bahamas", "BS"}, {"Bahrain", "BH"}, {"Bangladesh", "BD"}, {"Barbados", "BB"}, {"Belarus", "BY"},
      {"Belgium", "BE"}, {"Belize", "BZ"}, {"Benin", "BJ"}, {"Bermuda", "BM"}, {"Bhutan", "BT"},
      {"Bolivia", "BO"}, {"Bosnia and Herzegovina", "BA"}, {"Botswana", "BW"}, {"Bouvet Island", "BV"},
      {"Brazil", "BR"}, {"British Indian Ocean Territory", "IO"}, {"Brunei", "BN"}, {"Bulgaria", "BG"},
      {"Burkina Faso", "BF"}, {"Burundi", "BI"}, {"Cambodia", "KH"}, {"Cameroon", "CM"},
      {"Canada", "CA"}, {"Cape Verde", "CV"}, {"Cayman Islands", "KY"},
      {"Central African Republic", "CF"}, {"Chad", "TD"}, {"Chile", "CL"}, {"China", "CN"},
      {"Christmas Island", "CX"}, {"Cocos (Keeling) Islands", "CC"}, {"Colombia", "CO"},
      {"Comoros", "KM"}, {"Congo (Democratic Republic)", "CD"}, {"Congo (Republic)", "CG"},
      {"Cook Islands", "CK"}, {"Costa Rica", "CR"}, {"Cote d'Ivoire", "CI"}, {"Croatia", "HR"},
      {"Cuba", "CU"}, {"Cyprus", "CY"}, {"Czech Republic", "CZ"}, {"Denmark", "DK"}, {"Djibouti", "DJ"},
      {"Dominica", "DM"}, {"Dominican Republic", "DO"}, {"East Timor", "TL"}, {"Ecuador", "EC"},
      {"Egypt", "EG"}, {"Equatorial Guinea", "GQ"}, {"El Salvador", "SV"}, {"Eritrea", "ER"},
      {"Estonia", "EE"}, {"Ethiopia", "ET"}, {"Faeroe Islands", "FO"}, {"Falkland Islands", "FK"},
      {"Fiji", "FJ"}, {"Finland", "FI"}, {"France", "FR"}, {"French Guiana", "GF"},
      {"French Polynesia", "PF"}, {"French Southern and Antarctic Lands", "TF"}, {"Gabon", "GA"},
      {"Gambia", "GM"}, {"Georgia", "GE"}, {"Germany", "DE"}, {"Ghana", "GH"}, {"Gibraltar", "GI"},
      {"Great Britain (UK)", "GB"}, {"Greece", "GR"}, {"Greenland", "GL"}, {"Grenada", "GD"},
      {"Guadeloupe", "GP"}, {"Guam", "GU"}, {"Guatemala", "GT"}, {"Guinea", "GN"},
      {"Guinea-Bissau", "GW"}, {"Guyana", "GY"}, {"Haiti", "HT"},
      {"Heard Island and McDonald Islands", "HM"}, {"Honduras", "HN"}, {"Hong Kong", "HK"},
      {"Hungary", "HU"}, {"Iceland", "IS"}, {"India", "IN"}, {"Indonesia", "ID"}, {"Iran", "IR"},
      {"Iraq", "IQ"}, {"Ireland", "IE"}, {"Israel", "IL"}, {"Italy", "IT"}, {"Jamaica", "JM"},
      {"Japan", "JP"}, {"Jordan", "JO"}, {"Kazakhstan", "KZ"}, {"Kenya", "KE"}, {"Kiribati", "KI"},
      {"Korea (North)", "KP"}, {"Korea (South)", "KR"}, {"Kuwait", "KW"}, {"Kyrgyzstan", "KG"},
      {"Laos", "LA"}, {"Latvia", "LV"}, {"Lebanon", "LB"}, {"Lesotho", "LS"}, {"Liberia", "LR"},
      {"Libya", "LY"}, {"Liechtenstein", "LI"}, {"Lithuania", "LT"}, {"Luxembourg", "LU"},
      {"Macau", "MO"}, {"Macedonia", "MK"}, {"Madagascar", "MG"}, {"Malawi", "MW"}, {"Malaysia", "MY"},
      {"Maldives", "MV"}, {"Mali", "ML"}, {"Malta", "MT"}, {"Marshall Islands", "MH"},
      {"Martinique", "MQ"}, {"Mauritania", "MR"}, {"Mauritius", "MU"}, {"Mayotte", "YT"},
      {"Mexico", "MX"}, {"Micronesia", "FM"}, {"Moldova", "MD"}, {"Monaco", "MC"}, {"Mongolia", "MN"},
      {"Montserrat", "MS"}, {"Morocco", "MA"}, {"Mozambique", "MZ"}, {"Myanmar (Burma)", "MM"},
      {"Namibia", "NA"}, {"Nauru", "NR"}, {"Nepal", "NP"}, {"Netherlands", "NL"},
      {"Netherlands Antilles", "AN"}, {"New Caledonia", "NC"}, {"New Zealand", "NZ"},
      {"Nicaragua", "NI"}, {"Niger", "NE"}, {"Nigeria", "NG"}, {"Niue", "NU"}, {"Norfolk Island", "NF"},
      {"Northern Mariana Islands", "MP"}, {"Norway", "NO"}, {"Oman", "OM"}, {"Pakistan", "PK"},
      {"Palau", "PW"}, {"Palestine", "PS"}, {"Panama", "PA"}, {"Papua New Guinea", "PG"},
      {"Paraguay", "PY"}, {"Peru", "PE"}, {"Philippines", "PH"}, {"Pitcairn", "PN"}, {"Poland", "PL"},
      {"Portugal", "PT"}, {"Puerto Rico", "PR"}, {"Qatar", "QA"}, {"Reunion", "RE"}, {"Romania", "RO"},
      {"Russia", "RU"}, {"Rwanda", "RW"}, {"Samoa (American)", "AS"}, {"Samoa (Western)", "WS"},
      {"San Marino", "SM"}, {"Sao Tome and Principe", "ST"}, {"Saudi Arabia", "SA"}, {"Senegal", "SN"},
      {"Seychelles", "SC"}, {"Sierra Leone", "SL"}, {"Singapore", "SG"}, {"Slovakia", "SK"},
      {"Slovenia", "SI"}, {"Solomon Islands", "SB"}, {"Somalia", "SO"}, {"South Africa", "ZA"},
      {"South Georgia and the South Sandwich Islands", "GS"}, {"Spain", "ES"}, {"Sri Lanka", "LK"},
      {"St Helena", "SH"}, {"St Kitts and Nevis", "KN"}, {"St Lucia", "LC"},
      {"St Pierre and Miquelon", "PM"}, {"St Vincent", "VC"}, {"Sudan", "SD"}, {"Suriname", "SR"},
      {"Svalbard and Jan Mayen", "SJ"}, {"Swaziland", "SZ"}, {"Sweden", "SE"}, {"Switzerland", "CH"},
      {"Syria", "SY"}, {"Taiwan", "TW"}, {"Tajikistan", "TJ"}, {"Tanzania", "TZ"}, {"Thailand", "TH"},
      {"Togo", "TG"}, {"Tokelau", "TK"}, {"Tonga", "TO"}, {"Trinidad and Tobago", "TT"},
      {"Tunisia", "TN"}, {"Turkey", "TR"}, {"Turkmenistan", "TM"}, {"Turks and Caicos Islands", "TC"},
      {"Tuvalu", "TV"}, {"Uganda", "UG"}, {"Ukraine", "UA"}, {"United Arab Emirates", "AE"},
      {"United States", "US"}, {"Uruguay", "UY"}, {"US minor outlying islands", "UM"},
      {"Uzbekistan", "UZ"}, {"Vanuatu", "VU"}, {"Vatican City", "VA"}, {"Venezuela", "VE"},
      {"Vietnam", "VN"}, {"Virgin Islands (UK)", "VG"}, {"Virgin Islands (US)", "VI"},
      {"Wallis and Futuna", "WF"}, {"Western Sahara", "EH"}, {"Yemen", "YE"}, {"Yugoslavia", "YU"},
      {"Zambia", "ZM"}, {"Zimbabwe", "ZW"},
  };
  return table;
}

std::string country_code(std::string_view name) {
  const auto& t = country_table();
  const auto it = t.find(name);
  return it == t.end() ? std::string() : it->second;
}

}  // namespace kxconfig
