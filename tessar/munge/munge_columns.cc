// Column roles of a raw summary-statistics file; see munge_columns.h.
#include "tessar/munge/munge_columns.h"

#include <cstdio>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fields.h"

namespace varnel2 {

// Turns the header line of a raw summary-statistics file into one role per column and settles
// which columns the run reads. TessarMungeSetup has to run first: it merges this alias table and
// the column options into a MungeNamingStruct. TessarMungeReadHeader then looks up each header
// name there, and its later steps work on the roles left in MungeColumnsStruct;
// TessarMungeReportColumns logs the outcome. Pass a fresh MungeColumnsStruct for each header,
// because names, roles and INFO columns are appended and a signed_col that is already set counts
// as a first match.
const MungeAliasStruct kMungeAliases[64] = {
    {"SNP", kMungeSnp},
    {"MARKERNAME", kMungeSnp},
    {"SNPID", kMungeSnp},
    {"RS", kMungeSnp},
    {"RSID", kMungeSnp},
    {"RS_NUMBER", kMungeSnp},
    {"RS_NUMBERS", kMungeSnp},
    {"NSTUDY", kMungeNStudy},
    {"N_STUDY", kMungeNStudy},
    {"NSTUDIES", kMungeNStudy},
    {"N_STUDIES", kMungeNStudy},
    {"P", kMungeP},
    {"PVALUE", kMungeP},
    {"P_VALUE", kMungeP},
    {"PVAL", kMungeP},
    {"P_VAL", kMungeP},
    {"GC_PVALUE", kMungeP},
    {"A1", kMungeA1},
    {"ALLELE1", kMungeA1},
    {"ALLELE_1", kMungeA1},
    {"EFFECT_ALLELE", kMungeA1},
    {"REFERENCE_ALLELE", kMungeA1},
    {"INC_ALLELE", kMungeA1},
    {"EA", kMungeA1},
    {"A2", kMungeA2},
    {"ALLELE2", kMungeA2},
    {"ALLELE_2", kMungeA2},
    {"OTHER_ALLELE", kMungeA2},
    {"NON_EFFECT_ALLELE", kMungeA2},
    {"DEC_ALLELE", kMungeA2},
    {"NEA", kMungeA2},
    {"N", kMungeN},
    {"WEIGHT", kMungeN},
    {"NCASE", kMungeNCas},
    {"CASES_N", kMungeNCas},
    {"N_CASE", kMungeNCas},
    {"N_CASES", kMungeNCas},
    {"N_CAS", kMungeNCas},
    {"N_CONTROLS", kMungeNCon},
    {"N_CON", kMungeNCon},
    {"NCONTROL", kMungeNCon},
    {"CONTROLS_N", kMungeNCon},
    {"N_CONTROL", kMungeNCon},
    {"ZSCORE", kMungeZ},
    {"Z_SCORE", kMungeZ},
    {"GC_ZSCORE", kMungeZ},
    {"Z", kMungeZ},
    {"OR", kMungeOr},
    {"B", kMungeBeta},
    {"BETA", kMungeBeta},
    {"EFFECTS", kMungeBeta},
    {"EFFECT", kMungeBeta},
    {"LOG_ODDS", kMungeLogOdds},
    {"INFO", kMungeInfo},
    {"EAF", kMungeFrq},
    {"FRQ", kMungeFrq},
    {"MAF", kMungeFrq},
    {"FRQ_U", kMungeFrq},
    {"F_U", kMungeFrq},
    // The community's standard tabular format (its other names are above).
    {"EFFECT_ALLELE_FREQUENCY", kMungeFrq},
    {"ODDS_RATIO", kMungeOr},
    {"NEG_LOG_10_P_VALUE", kMungeNegLog10P},
    {"VARIANT_ID", kMungeVariantId},
    {nullptr, kMungeNone},
};

namespace {

// Relies on the enum keeping the signed roles contiguous, kMungeZ (11) to kMungeSignedSumstat
// (15). A new signed role must go inside that range, and an unsigned one outside it, as
// kMungeNegLog10P (16) is.
bool IsSignedField(MungeField f) { return f >= kMungeZ && f <= kMungeSignedSumstat; }

// Option names get the same cleaning as header names, so the two compare equal whatever their case
// or their use of '-', '.' and '_': p-value given as an option finds a P.Value column, both being
// P_VALUE.
std::string Clean(const std::string& name) {
  return TessarCleanHeader(name.data(), static_cast<uint32_t>(name.size()));
}

// The options that name one column each, with the role they give it.
void AddExplicitNames(const MungeOptsStruct* o, MungeNamingStruct* naming) {
  const struct {
    const char* name;
    MungeField field;
  } flags[] = {{o->snp_col, kMungeSnp},      {o->a1_col, kMungeA1},
               {o->a2_col, kMungeA2},        {o->p_col, kMungeP},
               {o->n_col, kMungeN},          {o->n_cas_col, kMungeNCas},
               {o->n_con_col, kMungeNCon},   {o->frq_col, kMungeFrq},
               {o->info_col, kMungeInfo},    {o->nstudy_col, kMungeNStudy}};
  // Later assignments replace earlier ones: if snp_col and p_col give the same name, that name
  // ends up as the p-value. A null entry is an option that was not given.
  for (const auto& f : flags) {
    if (f.name) naming->explicit_names[Clean(f.name)] = f.field;
  }
  // Several columns may carry the INFO role, so this option is a comma-separated list. It is
  // applied after the single-name options and wins over them for a shared name.
  if (o->info_list) {
    std::vector<std::string> names;
    TessarSplitComma(o->info_list, &names);
    for (const std::string& n : names) naming->explicit_names[Clean(n)] = kMungeInfo;
  }
}

}  // namespace

const char* TessarMungeFieldText(MungeField field) {
  // Indexed by the MungeField value, so the order must follow the enum. The five equal texts are
  // roles 11 to 15, the signed ones.
  static const char* const kText[kMungeFieldCt] = {
      "not used",
      "variant ID",
      "p-value",
      "A1 (the allele the signed statistic refers to)",
      "A2",
      "sample size",
      "case count",
      "control count",
      "number of studies",
      "imputation INFO score",
      "allele frequency",
      "signed summary statistic",
      "signed summary statistic",
      "signed summary statistic",
      "signed summary statistic",
      "signed summary statistic",
      "p-value (as -log10 p)",
      "variant ID",
  };
  return field < kMungeFieldCt ? kText[field] : "";
}

int TessarMungeSetup(const MungeOptsStruct* opts, MungeNamingStruct* naming) {
  // The null name in the last entry ends the loop, so it must stay last in the table.
  for (const MungeAliasStruct* a = kMungeAliases; a->name; ++a) {
    naming->aliases.emplace(a->name, a->field);
  }
  if (opts->ignore_cols) {
    std::vector<std::string> names;
    TessarSplitComma(opts->ignore_cols, &names);
    for (const std::string& n : names) naming->ignored.push_back(Clean(n));
  }
  std::string signed_name;
  if (opts->signed_sumstats) {
    // The first comma splits the value: OR,1 gives column OR and null value 1.
    const char* comma = strchr(opts->signed_sumstats, ',');
    if (!comma) {
      fputs("Error: --signed-sumstats takes <column name>,<null value>.\n", stderr);
      return 1;
    }
    if (!TessarScanDouble(comma + 1, &naming->signed_null)) {
      fprintf(stderr, "Error: Invalid --signed-sumstats null value '%s'.\n", comma + 1);
      return 1;
    }
    // Copies the characters before the comma, leaving the comma out.
    signed_name = Clean(std::string(opts->signed_sumstats, comma));
  }
  AddExplicitNames(opts, naming);
  // Stored after the other named columns so that the signed role wins when another option names
  // the same column.
  if (opts->signed_sumstats) naming->explicit_names[signed_name] = kMungeSignedSumstat;
  return 0;
}

namespace {

// The role of one cleaned header name, before --daner's FRQ_ columns.
MungeField RoleOf(const std::string& name, const MungeNamingStruct& naming) {
  // The lookup order sets the precedence: a column named by an option keeps that role even if it
  // is also in the ignore list, and the ignore list in turn beats the alias table. An unknown name
  // gets kMungeNone and is not used.
  auto e = naming.explicit_names.find(name);
  if (e != naming.explicit_names.end()) return e->second;
  for (const std::string& ig : naming.ignored) {
    if (ig == name) return kMungeNone;
  }
  auto a = naming.aliases.find(name);
  return a == naming.aliases.end() ? kMungeNone : a->second;
}

// --daner: FRQ_A_<cases> is not used, FRQ_U_<controls> is the frequency;
// the numbers in their names are the case and control counts.
MungeField DanerRole(const std::string& name, MungeField role, MungeColumnsStruct* cols) {
  // Both prefixes are six characters, which is also where the count starts. FRQ_A_1000 sets
  // daner_n_cas to 1000 and gets no role; FRQ_U_2000 sets daner_n_con to 2000 and becomes the
  // frequency, replacing whatever role RoleOf found.
  const bool cases = name.compare(0, 6, "FRQ_A_") == 0;
  if (!cases && name.compare(0, 6, "FRQ_U_") != 0) return role;
  double count;
  // A suffix that does not parse leaves the count as it was, 0 in a fresh struct, and
  // ClassifyHeader then reports the error.
  if (TessarScanDouble(name.c_str() + 6, &count)) {
    (cases ? cols->daner_n_cas : cols->daner_n_con) = count;
  }
  return cases ? kMungeNone : kMungeFrq;
}

int DanerError() {
  fputs("Error: --daner needs FRQ_A_<case count> and FRQ_U_<control count>\ncolumns.\n",
        stderr);
  return 1;
}

// Cleaned names and roles of the header's fields.
int ClassifyHeader(const char* p, const MungeOptsStruct* opts,
                   const MungeNamingStruct& naming, MungeColumnsStruct* cols) {
  // Drops a single leading '#', so a header starting #SNP still yields the name SNP.
  if (*p == '#') ++p;
  for (;;) {
    p = SkipBlanks(p);
    if (!IsFieldByte(*p)) break;
    const char* tok = p;
    p = FieldEnd(p);
    std::string name = TessarCleanHeader(tok, static_cast<uint32_t>(p - tok));
    MungeField role = RoleOf(name, naming);
    if (opts->daner) role = DanerRole(name, role, cols);
    // Names and roles are pushed in step, so one index, the column's position in the header,
    // serves both vectors and every column number kept later.
    cols->names.push_back(std::move(name));
    cols->fields.push_back(role);
  }
  if (opts->daner) {
    // Written as !(x > 0) so that a NaN count is refused along with zero and negative ones. Zero
    // also covers a missing FRQ_ column.
    if (cols->names.empty() || !(cols->daner_n_cas > 0) || !(cols->daner_n_con > 0)) {
      return DanerError();
    }
    TessarLog("Inferred N_cas = %g, N_con = %g from the FRQ_[A/U] column names.\n",
              cols->daner_n_cas, cols->daner_n_con);
  }
  return 0;
}

// Catches two names with the same role, such as BETA and EFFECT. Different signed roles, such as
// OR beside BETA, pass here and are left to FindSignedColumn. INFO may repeat, and a variant_id
// beside an rsid passes because the two have separate roles.
int CheckDuplicateRoles(const char* path, const MungeColumnsStruct& cols) {
  bool seen[kMungeFieldCt] = {};
  for (size_t c = 0; c < cols.fields.size(); ++c) {
    const MungeField f = cols.fields[c];
    if (f == kMungeNone || f == kMungeInfo) continue;
    if (seen[f]) {
      fprintf(stderr,
              "Error: %s has two columns mapping to the same field (%s).  Use --ignore, or\n"
              "name the column you want with the matching flag.\n",
              path, cols.names[c].c_str());
      return 1;
    }
    seen[f] = true;
  }
  return 0;
}

int FindSignedColumn(const char* path, double signed_null, MungeColumnsStruct* cols) {
  for (size_t c = 0; c < cols->fields.size(); ++c) {
    const MungeField f = cols->fields[c];
    if (!IsSignedField(f)) continue;
    if (cols->signed_col >= 0) {
      fprintf(stderr,
              "Error: %s has more than one signed summary statistic column (%s and %s).\n"
              "Pick one with --signed-sumstats, or drop one with --ignore.\n",
              path, cols->names[cols->signed_col].c_str(), cols->names[c].c_str());
      return 1;
    }
    cols->signed_col = static_cast<int64_t>(c);
    // No effect is 1 for an odds ratio, the user's value for a --signed-sumstats column, and 0 for
    // Z, BETA and LOG_ODDS.
    cols->null_value = f == kMungeOr ? 1.0 : f == kMungeSignedSumstat ? signed_null : 0.0;
  }
  if (cols->signed_col < 0) {
    fprintf(stderr,
            "Error: Could not find a signed summary statistic column in %s (Z, OR, BETA\n"
            "or LOG_ODDS).  Name one with --signed-sumstats, or pass --a1-inc if A1 is\n"
            "always the trait-increasing allele.\n",
            path);
    return 1;
  }
  return 0;
}

// One column per role, the INFO columns, and the sample-size columns that
// are disregarded.
void PickColumns(const MungeOptsStruct* opts, MungeColumnsStruct* cols) {
  // The array has no initial values in the struct, and the tests below read -1 as "no such
  // column".
  for (int64_t& c : cols->col) c = -1;
  for (size_t c = 0; c < cols->fields.size(); ++c) {
    const MungeField f = cols->fields[c];
    // INFO and signed columns never enter col: INFO columns are listed in info_cols, and the
    // signed one is held in signed_col.
    if (f == kMungeInfo) {
      cols->info_cols.push_back(static_cast<uint32_t>(c));
    } else if (f != kMungeNone && !IsSignedField(f)) {
      cols->col[f] = static_cast<int64_t>(c);
    }
  }
  int64_t* col = cols->col;
  // The standard format's variant_id stands in for a missing rsid; its -log10
  // p-value keeps the precision a p-value column loses below 1e-308.
  if (col[kMungeSnp] < 0 && col[kMungeVariantId] >= 0) {
    col[kMungeSnp] = col[kMungeVariantId];
    // The role is rewritten too, so that it agrees with col. The report lists a column only where
    // col[role] points back at it, and the kMungeVariantId slot is cleared next.
    cols->fields[col[kMungeSnp]] = kMungeSnp;
  }
  col[kMungeVariantId] = -1;
  if (col[kMungeNegLog10P] >= 0) col[kMungeP] = -1;
  // With --daner the counts come from the FRQ_ column names, so sample-size columns are set aside.
  if (opts->daner) col[kMungeN] = col[kMungeNCas] = col[kMungeNCon] = -1;
  const bool both_counts = col[kMungeNCas] >= 0 && col[kMungeNCon] >= 0;
  // A case or control count without the other is never used.
  if (!both_counts) col[kMungeNCas] = col[kMungeNCon] = -1;
  // The number of studies matters only when no column gives a sample size. CheckRequiredColumns
  // relies on this to choose its message.
  if (col[kMungeN] >= 0 || both_counts) col[kMungeNStudy] = -1;
}

int CheckRequiredColumns(const char* path, const MungeOptsStruct* opts,
                         const MungeColumnsStruct& cols) {
  const int64_t* col = cols.col;
  if (col[kMungeSnp] < 0) {
    fprintf(stderr, "Error: Could not find a variant ID column in %s.\n", path);
    return 1;
  }
  if (col[kMungeP] < 0 && col[kMungeNegLog10P] < 0) {
    fprintf(stderr, "Error: Could not find a p-value column in %s.\n", path);
    return 1;
  }
  if (!opts->no_alleles && (col[kMungeA1] < 0 || col[kMungeA2] < 0)) {
    fprintf(stderr,
            "Error: Could not find A1/A2 columns in %s.  Pass --no-alleles if the file\n"
            "really has none.\n",
            path);
    return 1;
  }
  const bool from_options = opts->n_override > 0 ||
                            (opts->n_cas_override > 0 && opts->n_con_override > 0);
  // Testing the case column alone is enough, since PickColumns keeps the case and control columns
  // only as a pair. With --daner both counts were already checked to be positive.
  if (!from_options && !opts->daner && col[kMungeN] < 0 && col[kMungeNCas] < 0) {
    // A number-of-studies column filters rows but gives no sample size:
    // without one every row would be written with N = 0.
    if (col[kMungeNStudy] >= 0) {
      fprintf(stderr,
              "Error: %s has a number-of-studies column but no sample size (no N\n"
              "column, no --N).  Pass --N, or --N-cas with --N-con, or name the\n"
              "sample-size column with --N-col.\n",
              path);
      return 1;
    }
    fprintf(stderr,
            "Error: Could not determine the sample size for %s.  Pass --N, or --N-cas\n"
            "with --N-con.\n",
            path);
    return 1;
  }
  return 0;
}

}  // namespace

int TessarMungeReadHeader(const char* header, const char* path,
                          const MungeOptsStruct* opts,
                          const MungeNamingStruct& naming,
                          MungeColumnsStruct* cols) {
  // Duplicates are checked on the roles as read, before PickColumns relabels or drops any. The ||
  // stops at the first failure, so only one error is printed.
  if (ClassifyHeader(header, opts, naming, cols) || CheckDuplicateRoles(path, *cols)) {
    return 1;
  }
  // With --a1-inc no signed column is looked for: signed_col stays -1, and any Z, OR or BETA
  // column goes unused and unreported.
  if (!opts->a1_inc && FindSignedColumn(path, naming.signed_null, cols)) return 1;
  PickColumns(opts, cols);
  return CheckRequiredColumns(path, opts, *cols);
}

void TessarMungeReportColumns(const char* path, const MungeColumnsStruct& cols) {
  TessarLog("Interpreting %s columns as follows:\n", path);
  for (size_t c = 0; c < cols.fields.size(); ++c) {
    const MungeField f = cols.fields[c];
    const int64_t at = static_cast<int64_t>(c);
    // INFO has to be named here because col[kMungeInfo] stays -1. The last test hides columns
    // PickColumns dropped, such as a p-value column beside a -log10 one.
    const bool shown = f == kMungeA1 || f == kMungeA2 || f == kMungeInfo ||
                       f == kMungeFrq || at == cols.signed_col ||
                       (f != kMungeNone && !IsSignedField(f) && cols.col[f] == at);
    if (shown) TessarLog("  %s:\t%s\n", cols.names[c].c_str(), TessarMungeFieldText(f));
  }
  if (cols.signed_col >= 0) {
    TessarLog("  (%s is signed, with %g meaning no effect.)\n",
              cols.names[cols.signed_col].c_str(), cols.null_value);
  }
}

}  // namespace varnel2
