% The translators in the host: for each model, the MATLAB files of mparser run in octave-cli and the
% C source of cparser, built into a MEX module, must give the same g, h and model data, and g and h
% must equal the coefficients derived by hand (or, for the generated model, from its table of terms).
1;

function run_checked(command)
  [status, output] = system(command);
  if status != 0
    error('"%s" failed with status %d: %s', command, status, output);
  end
end

% Runs the matrices script with the parameters set in this workspace; the local names are chosen so
% that no parameter of the test models can clash with them.
function [g, h] = zem_matrices_by_script(zem_script_file, zem_names, zem_values)
  for zem_k = 1:numel(zem_names)
    eval(sprintf('%s = %.17g;', zem_names{zem_k}, zem_values(zem_k)));
  end
  eval(fileread(zem_script_file));
  g = cofg;
  h = cofh;
end

function check_equal(what, actual, expected, tolerance)
  if ~isequal(size(actual), size(expected))
    error('%s: size %s, expected %s', what, mat2str(size(actual)), mat2str(size(expected)));
  end
  if iscell(expected) || ischar(expected)
    if ~isequal(actual, expected)
      error('%s differs', what);
    end
  elseif any(abs(actual(:) - expected(:)) > tolerance * max(1, abs(expected(:))))
    disp(actual); disp(expected);
    error('%s differs', what);
  end
end

% The C text goes into a MEX module with a small wrapper: no argument returns the eleven outputs of
% the data function (names as cell columns), a parameter vector returns g and h.
function build_mex_module(module, c_file)
  wrapper = sprintf('%s_wrapper.c', module);
  fid = fopen(wrapper, 'w');
  fprintf(fid, '%s\n', ...
    '#include <string.h>', '#include "mex.h"', sprintf('#include "%s"', c_file), '', ...
    'static mxArray *names(char **list, int n)', '{', ...
    '  mxArray *cell = mxCreateCellMatrix(n, 1);', '  int k;', ...
    '  for (k = 0; k < n; k++) mxSetCell(cell, k, mxCreateString(list[k]));', '  return cell;', '}', '', ...
    'static mxArray *numbers(const int *list, int n)', '{', ...
    '  mxArray *column = mxCreateDoubleMatrix(n, 1, mxREAL);', '  int k;', ...
    '  for (k = 0; k < n; k++) mxGetPr(column)[k] = list[k];', '  return column;', '}', '', ...
    'static mxArray *matrix(const double *values, int rows, int cols)', '{', ...
    '  mxArray *m = mxCreateDoubleMatrix(rows, cols, mxREAL);', ...
    '  memcpy(mxGetPr(m), values, sizeof(double) * rows * cols);', '  return m;', '}', '', ...
    'void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])', '{', ...
    '  char **param, *modname, **eqname, **endog;', ...
    '  int np, neq, nlag, nlead, *eqtype, *delay, *vtype;', '  double *g, *h;', ...
    '  compute_zem_data(&param, &np, &modname, &neq, &nlag, &nlead, &eqname, &eqtype, &endog,', ...
    '                   &delay, &vtype);', ...
    '  if (nrhs == 0) {', ...
    '    if (nlhs != 11) mexErrMsgTxt("eleven outputs expected");', ...
    '    plhs[0] = names(param, np);', '    plhs[1] = mxCreateDoubleScalar(np);', ...
    '    plhs[2] = mxCreateString(modname);', '    plhs[3] = mxCreateDoubleScalar(neq);', ...
    '    plhs[4] = mxCreateDoubleScalar(nlag);', '    plhs[5] = mxCreateDoubleScalar(nlead);', ...
    '    plhs[6] = names(eqname, neq);', '    plhs[7] = numbers(eqtype, neq);', ...
    '    plhs[8] = names(endog, neq);', '    plhs[9] = numbers(delay, neq);', ...
    '    plhs[10] = numbers(vtype, neq);', '    return;', '  }', ...
    '  if (nlhs != 2) mexErrMsgTxt("two outputs expected");', ...
    '  compute_zem_matrices(mxGetPr(prhs[0]), &g, &h);', ...
    '  plhs[0] = matrix(g, neq, (nlag + 1) * neq);', ...
    '  plhs[1] = matrix(h, neq, (nlag + nlead + 1) * neq);', '}');
  fclose(fid);
  % The C text is written in the old style of function definitions, which C23 no longer has.
  run_checked(sprintf('CFLAGS="-std=gnu17 -O1" mkoctfile --mex -o %s %s 2>&1', module, wrapper));
end

% m: model file, lname, names and values of the parameters, expected g and h, expected data.
function check_model(m, module)
  mparser = getenv('MODELC_MPARSER');
  cparser = getenv('MODELC_CPARSER');
  run_checked(sprintf('"%s" "%s" 2>/dev/null', mparser, m.file));
  [param_, np, modname, neq, nlag, nlead, eqname_, eqtype_, endog_, delay_, vtype_] = ...
      feval([m.lname '_zem_data']);
  from_m = {cellstr(param_), np, modname, neq, nlag, nlead, cellstr(eqname_), eqtype_, ...
            cellstr(endog_), delay_, vtype_};
  labels = {'param', 'np', 'modname', 'neq', 'nlag', 'nlead', 'eqname', 'eqtype', 'endog', ...
            'delay', 'vtype'};
  for k = 1:numel(labels)
    check_equal([m.lname ' data ' labels{k}], from_m{k}, m.data{k}, 0);
  end

  % Both translations take the parameters in the order of the data function.
  values = zeros(numel(from_m{1}), 1);
  for k = 1:numel(values)
    values(k) = m.values(strcmp(m.names, from_m{1}{k}));
  end
  [g, h] = zem_matrices_by_script([m.lname '_zem_matrices.m'], from_m{1}, values);
  check_equal([m.lname ' g from the script'], g, m.g, 1e-12);
  check_equal([m.lname ' h from the script'], h, m.h, 1e-12);

  c_file = [module '.c'];
  run_checked(sprintf('"%s" "%s" > %s 2>/dev/null', cparser, m.file, c_file));
  build_mex_module(module, c_file);
  [gc, hc] = feval(module, values);
  check_equal([m.lname ' g from C'], gc, g, 1e-15);
  check_equal([m.lname ' h from C'], hc, h, 1e-15);
  from_c = cell(1, 11);
  [from_c{:}] = feval(module);
  for k = 1:numel(labels)
    check_equal([m.lname ' C data ' labels{k}], from_c{k}, from_m{k}, 0);
  end
end

% A model of neq equations drawn from a table of terms; g and h are assembled from the same table:
% a term of coefficient c in variable j at offset o on side s of equation i adds (-1)^s c at row i,
% column (o + nlag)*neq + j of g (current values and lags) or h (leads and ELAG terms).
function m = generated_model(neq, max_lag, max_lead, file)
  names = {'p1', 'p2', 'p3', 'p4', 'p5'};
  p = [0.7, -1.3, 2.1, 0.45, 1.9];
  forms = {'p1', p(1); '(p2 + 0.5)', p(2) + 0.5; 'p3/p4', p(3) / p(4); 'p1^2', p(1)^2;
           '(-2)^2*p5', 4 * p(5); '(-p2)', -p(2); '1.25', 1.25; 'p1*(p2 - p3)', p(1) * (p(2) - p(3));
           '2^-p4', 2^(-p(4)); 'p5/(p4 + 1)', p(5) / (p(4) + 1)};
  rand('state', 11);
  terms = zeros(0, 6);  % equation, variable, offset, elag, coefficient, sign
  texts = cell(neq, 1);
  for i = 1:neq
    sides = {sprintf('v%d', i), ''};
    terms(end + 1, :) = [i, i, 0, 0, 1, 1];
    for s = 1:2
      for t = 1:3
        j = randi(neq);
        o = randi([-max_lag, max_lead]);
        if i == 1 && s == 1 && t == 1, o = -max_lag; end
        if i == 1 && s == 1 && t == 2, o = max_lead; end
        e = o < 0 && rand() < 0.5;
        f = randi(rows(forms));
        sign = 1 - 2 * (rand() < 0.4);
        if o == 0
          ref = sprintf('v%d', j);
        elseif e
          ref = sprintf('ELAG(v%d,%d)', j, -o);
        elseif o < 0
          ref = sprintf('LAG(v%d,%d)', j, -o);
        else
          ref = sprintf('LEAD(v%d,%d)', j, o);
        end
        switch mod(t, 3)
          case 0, term = [forms{f, 1} '*' ref];
          case 1, term = [ref '*' forms{f, 1}];
          case 2
            j2 = randi(neq);
            term = sprintf('%s*(%s + LAG(v%d,%d))', forms{f, 1}, ref, j2, max_lag);
            terms(end + 1, :) = [i, j2, -max_lag, 0, forms{f, 2}, sign * (3 - 2 * s)];
        end
        terms(end + 1, :) = [i, j, o, e, forms{f, 2}, sign * (3 - 2 * s)];
        if isempty(sides{s})
          sides{s} = ifelse_text(sign < 0, ['-' term], term);
        else
          sides{s} = [sides{s} ifelse_text(sign < 0, ' - ', ' + ') term];
        end
      end
    end
    texts{i} = sprintf('%s = %s', sides{1}, sides{2});
  end

  nlag = -min(terms(:, 3));
  nlead = max(terms(:, 3));
  g = zeros(neq, (nlag + 1) * neq);
  h = zeros(neq, (nlag + nlead + 1) * neq);
  for r = 1:rows(terms)
    col = (terms(r, 3) + nlag) * neq + terms(r, 2);
    add = terms(r, 5) * terms(r, 6);
    if terms(r, 3) <= 0 && ~terms(r, 4)
      g(terms(r, 1), col) += add;
    else
      h(terms(r, 1), col) += add;
    end
  end

  delay = mod(1:neq, 4)';
  vtype = mod(1:neq, 3)';
  eqtype = mod(1:neq, 2)' == 0;
  type_names = {'_DATA', '_NOTD', '_DTRM'};
  fid = fopen(file, 'w');
  fprintf(fid, 'MODEL > GenModel\nENDOG >\n');
  for v = 1:neq
    fprintf(fid, '  v%d %d %s\n', v, delay(v), type_names{vtype(v) + 1});
  end
  for i = 1:neq
    fprintf(fid, 'EQUATION > eq%d\n', i);
    if eqtype(i), fprintf(fid, 'EQTYPE > IMPOSED\n'); end
    fprintf(fid, 'EQ > %s\n', texts{i});
  end
  fprintf(fid, 'END\n');
  fclose(fid);

  used = unique(regexp(strjoin(texts', ' '), 'p\d', 'match'), 'stable')';
  variables = arrayfun(@(v) sprintf('v%d', v), (1:neq)', 'UniformOutput', false);
  equations = arrayfun(@(i) sprintf('eq%d', i), (1:neq)', 'UniformOutput', false);
  m = struct('file', file, 'lname', 'genmodel', 'names', {names}, 'values', p, 'g', g, 'h', h);
  m.data = {used, numel(used), 'GenModel', neq, nlag, nlead, equations, double(eqtype), ...
            variables, delay, vtype};
end

% A name that only one translator keeps for its own code is an ordinary parameter for the other: the
% model 'x = A*LAG(x) + B*y, y = C*LEAD(x) + D*x + E*y' with such names for A to E, translated by the
% other program alone, gives the coefficients derived by hand.
function check_names_kept_by_the_other_translator(work_dir)
  values = [0.3, -1.2, 2.5, 0.7, -0.4];
  g = [-values(1), 0, 1, -values(2); 0, 0, -values(4), 1 - values(5)];
  h = zeros(2, 6);
  h(2, 5) = -values(3);
  model_text = @(name, n) sprintf(['MODEL > %s ENDOG > x y EQUATION > e1 EQ > x = %s*LAG(x) + %s*y ' ...
                                   'EQUATION > e2 EQ > y = %s*LEAD(x) + %s*x + %s*y END\n'], name, n{:});

  c_names = {'i', 'p', 'pow', 'mxCalloc', 'NULL'};
  file = fullfile(work_dir, 'cnames.mod');
  fid = fopen(file, 'w'); fputs(fid, model_text('CNames', c_names)); fclose(fid);
  run_checked(sprintf('"%s" "%s" 2>/dev/null', getenv('MODELC_MPARSER'), file));
  [gm, hm] = zem_matrices_by_script('cnames_zem_matrices.m', c_names, values);
  check_equal('g from the script with names kept by C', gm, g, 1e-15);
  check_equal('h from the script with names kept by C', hm, h, 1e-15);

  matlab_names = {'end', 'zeros', 'cofg', 'function', '_a'};
  file = fullfile(work_dir, 'mnames.mod');
  fid = fopen(file, 'w'); fputs(fid, model_text('MNames', matlab_names)); fclose(fid);
  run_checked(sprintf('"%s" "%s" > zem_mnames.c 2>/dev/null', getenv('MODELC_CPARSER'), file));
  build_mex_module('zem_mnames', 'zem_mnames.c');
  [gc, hc] = zem_mnames(values);
  check_equal('g from C with names kept by MATLAB', gc, g, 1e-15);
  check_equal('h from C with names kept by MATLAB', hc, h, 1e-15);
end

function text = ifelse_text(condition, yes, no)
  if condition, text = yes; else, text = no; end
end

models_dir = getenv('MODELC_MODELS');
start_dir = pwd();
work_dir = tempname();
mkdir(work_dir);
unwind_protect
  cd(work_dir);
  addpath(work_dir);

  b = 0.8; c = -0.35;
  small = struct('file', fullfile(models_dir, 'two_equations.model'), 'lname', 'small', ...
                 'names', {{'b', 'c'}}, 'values', [b, c]);
  small.g = [-b, 0, 1, 0; 0, 0, 0, 0];
  small.h = [0, 0, 0, 0, 0, -c; 0, 0, 0, 0, 0, 0];
  small.data = {{'b'; 'c'}, 2, 'Small', 2, 1, 1, {'e1'; 'e2'}, [0; 0], {'y'; 'pi'}, [0; 0], [0; 0]};

  a = 1.7; b = -0.6; c = 0.9; d = 2.5;
  mixed = struct('file', fullfile(models_dir, 'mixed_terms.model'), 'lname', 'mixed', ...
                 'names', {{'a', 'b', 'c', 'd'}}, 'values', [a, b, c, d]);
  mixed.g = zeros(3, 9);
  mixed.g(1, [7, 1, 5]) = [1, -a, -(b + c)];
  mixed.g(2, 8) = 1 / a;
  mixed.g(3, [9, 7]) = [-1, a - 1.5];
  mixed.h = zeros(3, 15);
  mixed.h(1, [15, 4]) = [2 * (b + c), -4 * d];
  mixed.h(2, [11, 3]) = [-b^2, c / d];
  mixed.h(3, 10) = -0.25;
  mixed.data = {{'a'; 'b'; 'c'; 'd'}, 4, 'Mixed', 3, 2, 2, {'xeq'; 'yeq'; 'zeq'}, [0; 1; 0], ...
                {'x'; 'y'; 'z'}, [2; 0; 1], [0; 1; 2]};

  generated = generated_model(7, 3, 2, fullfile(work_dir, 'genmodel.mod'));

  check_model(small, 'zem_small');
  check_model(mixed, 'zem_mixed');
  check_model(generated, 'zem_generated');
  check_names_kept_by_the_other_translator(work_dir);
unwind_protect_cleanup
  cd(start_dir);
  rmpath(work_dir);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work_dir, 's');
end_unwind_protect
